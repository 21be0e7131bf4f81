#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "auth/device_code.h"

namespace diskferry {

class HttpClient;
struct Settings;

// An error of the code exchange; what() is its message in UTF-8.
class OAuth2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value of the authorization request or the token request: the UTF-8 bytes, with ASCII letters,
// digits, "-", "." and "_" kept and every other byte written as %XX (uppercase hex).
QString encodeOAuthValue(const QString& value);

// The values a token answer carries; a value the answer does not carry is absent.
struct TokenAnswer {
  std::optional<QString> accessToken;
  std::optional<QString> refreshToken;
  std::optional<QString> tokenType;
  std::optional<QString> expiresIn;
  // An error answer's code (RFC 6749, section 5.2): "invalid_grant", or the device flow's
  // "authorization_pending" and "slow_down".
  std::optional<QString> error;
};

// Whether a text can serve as an access token: it goes into a header line of every disk request, so
// it holds only visible ASCII and the blank, and is at most 4096 characters long.
bool acceptableAccessToken(const QString& token);

// Reads a token answer by its media type: a JSON object's top-level members for application/json,
// "name=value" pieces of the body for text/plain and text/html; nothing for anything else. An access
// token with a character outside visible ASCII and the blank, or longer than 4096 characters, counts
// as none.
TokenAnswer readTokenAnswer(const QString& contentType, const QByteArray& body);

// The client side of the OAuth 2.0 authorization-code grant: the authorization request URI,
// the exchange of a code for an access token, and its renewal with the refresh token.
class TOAuth2Authenticator {
 public:
  enum class TokenKind { None, Bearer };

  TOAuth2Authenticator() = default;
  explicit TOAuth2Authenticator(const Settings& settings);

  QString AuthorizationEndpoint;
  QString AccessTokenEndpoint;
  // Where the device flow asks for its code; the settings' own, or the authorization endpoint's origin
  // with /device/code.
  QString DeviceCodeEndpoint;
  QString ClientID;
  QString ClientSecret;
  QString ResponseType = QStringLiteral("code");
  QString RedirectionEndpoint;
  QString Scope;
  QString LocalState;
  TokenKind TokenType = TokenKind::Bearer;
  QString AuthCode;
  QString AccessToken;
  QString RefreshToken;
  std::optional<QDateTime> AccessTokenExpiry;

  // The client whose engine carries the token request, with its trust, time-outs and Stop: the
  // window's or the run's. Without one the request gets a client of its own, made for it and released
  // after it, trusting caFile beside the system's roots, with these time-outs.
  HttpClient* transport = nullptr;
  QString caFile;
  int connectTimeout = 30000;  // milliseconds
  int readTimeout = 30000;     // for each wait for data
  // The whole exchange, redirects included, ends by then even when no single wait is that long (an
  // answer trickling in a byte at a time). The answer is a few hundred bytes.
  int totalTimeout = 60000;

  QString AuthorizationRequestURI() const;

  // Sends the token request and reads its answer; throws OAuth2Error, changing nothing, on failure.
  // The thread handles its events while it waits, and a Stop of the transport's run control ends it.
  // Redirects are followed only to the endpoint's own scheme, host and port; any other one fails the
  // request with its status line. An answer larger than 64 KiB fails it too.
  void ChangeAuthCodeToAccesToken();

  // The refresh-token grant (RFC 6749, section 6): the same request, client authentication and rules
  // as the code exchange, with the refresh token instead of the code. Updates the access token and
  // what else the answer carries (a refresh token given back replaces the one held). Throws
  // OAuth2Error, changing nothing, when it fails, when the service refuses it (the status line) or
  // when its answer carries no access token.
  void RefreshAccessToken();

  // The device flow: asks the device code endpoint for a code, with the client id. Throws
  // OAuth2Error when the request fails, the service refuses it (its status line and error) or the
  // answer is no code answer (readDeviceCodeAnswer's problem).
  DeviceCode RequestDeviceCode() const;
  // One poll of the token endpoint with the device code (grant_type "device_code", the code in
  // "code", the client id and secret as the code exchange sends them). Granted: the tokens are taken
  // as the code exchange takes them. The service's "not yet" (authorization_pending), "more slowly"
  // (slow_down), "the code has lapsed" (expired_token, or invalid_grant, the service's word for a code
  // that is wrong or expired) and "the user said no" (access_denied) change nothing. Throws
  // OAuth2Error for every other failure.
  enum class DevicePoll { Granted, Pending, SlowDown, Expired, Denied };
  DevicePoll PollDeviceToken(const QString& deviceCode);

 private:
  // The token request's answer: status, its status line as a message, media type and body.
  struct TokenReply {
    long status = 0;
    std::string statusMessage;
    QString contentType;
    QByteArray body;
  };

  // Posts the form of pairs and "grant_type" to the token endpoint. Throws OAuth2Error for no answer
  // and for a redirect elsewhere; any status is handed back.
  TokenReply postTokenRequest(std::initializer_list<std::pair<const char*, const QString*>> pairs,
                              const QString& grantType) const;
  // The same, to any endpoint, with the form as given.
  TokenReply postForm(const QString& endpoint, std::initializer_list<std::pair<const char*, const QString*>> pairs,
                      const std::optional<QString>& grantType) const;
  void apply(const TokenAnswer& answer);
};

}  // namespace diskferry
