#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "http_message.h"

namespace diskferry::emulator {

struct OAuthSettings {
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;  // the address registered for the client; the request never carries it
  bool autoApprove = false;
  std::chrono::seconds tokenLifetime{31536000};  // of the access tokens it issues
  bool rotateRefreshTokens = false;              // a refresh hands out a new refresh token and ends the old one
  // The device flow: how often a device code may be polled, and how long it lives.
  std::chrono::seconds deviceInterval{5};
  std::chrono::seconds deviceExpiry{600};
};

// The OAuth service of the authorization-code grant: the consent page, the user's answer to it, the
// token endpoint (the code exchange and the refresh-token grant), and the check of the tokens it issued.
// Beside it the device flow: the code endpoint, the page where the user enters a code and allows or
// refuses the sign-in, and the token endpoint's device_code grant, which answers authorization_pending
// until then, slow_down to a poll sooner than the code's interval after the last (and adds five
// seconds to that interval), and expired_token once the code has lived its time.
class OAuth {
 public:
  explicit OAuth(OAuthSettings settings);

  Response authorizePage(const Request& request);  // GET /authorize
  Response decide(const Request& request);         // POST /authorize, the consent form
  Response token(const Request& request);          // POST /token
  Response deviceCode(const Request& request);     // POST /device/code
  Response devicePage(const Request& request);     // GET /device
  Response deviceDecide(const Request& request);   // POST /device, the code entry form

  // True for "OAuth <token>" or "Bearer <token>" with an access token this emulator issued that has not expired.
  bool accepts(const std::optional<std::string>& authorization) const;
  // Ends every access token issued so far at once, as when they reach their lifetime; their refresh
  // tokens still work. Returns how many were still valid.
  std::size_t expireTokens();

 private:
  using Clock = std::chrono::steady_clock;
  struct Consent {
    std::optional<std::string> state;
    Clock::time_point asked;
  };
  struct Code {
    Clock::time_point issued;
    bool used = false;
  };
  struct DeviceGrant {
    std::string userCode;
    Clock::time_point issued;
    std::chrono::seconds interval;
    std::optional<Clock::time_point> lastPoll;
    enum class State { Waiting, Allowed, Denied } state = State::Waiting;
  };

  Response exchangeCode(const QueryList& form);
  Response refresh(const QueryList& form);
  Response deviceToken(const QueryList& form);
  // A fresh access token (and a refresh token, the given one or a new one) as the token endpoint's answer.
  Response grant(std::string refreshToken);
  Response approve(const std::optional<std::string>& state);
  Response redirectTo(const std::string& query, const std::optional<std::string>& state) const;
  void forgetOld();

  OAuthSettings m_settings;
  std::map<std::string, Consent, std::less<>> m_consents;
  std::map<std::string, Code, std::less<>> m_codes;
  std::map<std::string, Clock::time_point, std::less<>> m_tokens;  // access token -> when it expires
  std::set<std::string, std::less<>> m_refreshTokens;
  std::map<std::string, DeviceGrant, std::less<>> m_deviceGrants;  // by device code
  std::map<std::string, Clock::time_point, std::less<>> m_devicePages;  // one-time form numbers
};

}  // namespace diskferry::emulator
