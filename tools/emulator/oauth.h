#pragma once

#include <chrono>
#include <map>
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
};

// The OAuth service of the authorization-code grant: the consent page, the user's answer to it, the
// token endpoint, and the check of the tokens it issued.
class OAuth {
 public:
  explicit OAuth(OAuthSettings settings);

  Response authorizePage(const Request& request);  // GET /authorize
  Response decide(const Request& request);         // POST /authorize, the consent form
  Response token(const Request& request);          // POST /token

  // True for "OAuth <token>" with a token this emulator issued.
  bool accepts(const std::optional<std::string>& authorization) const;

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

  Response approve(const std::optional<std::string>& state);
  Response redirectTo(const std::string& query, const std::optional<std::string>& state) const;
  void forgetOld();

  OAuthSettings m_settings;
  std::map<std::string, Consent, std::less<>> m_consents;
  std::map<std::string, Code, std::less<>> m_codes;
  std::set<std::string, std::less<>> m_tokens;
};

}  // namespace diskferry::emulator
