/*
 * Checks the OAuth client from building the authorization address, through recognising the
 * redirect, to exchanging a code or a refresh token for an access token. The exchanges run against
 * local servers with scripted replies, and the tests compare the bytes sent, the error thrown and
 * the fields left in the authenticator. Those fields are the state that matters: an exchange reads
 * the code or refresh token from them and writes the new tokens, type and expiry back, so the
 * tests set them first and look at them after a failure too. Further tests cover redirects, TLS
 * trust, time-outs and stopping a request that waits.
 */
#include "auth/oauth2_authenticator.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTimer>
#include <string>
#include <utility>
#include <vector>

#include "config/settings.h"
#include "auth/redirect_address.h"
#include "fixtures/raw_server.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

using test::RawReply;
using test::RawServer;

// Escaping works on UTF-8 bytes, not on characters: the two letters Дя take two bytes each and
// give four escapes, and the one character beyond the BMP gives four as well. The tilde is escaped
// although general URL encoders leave it alone, so replacing the function with such an encoder
// would change requests.
TEST(OAuth2Authenticator, EncodesValuesAsUtf8BytesKeepingOnlyLettersDigitsDashDotUnderscore) {
  const struct {
    const char* what;
    QString value;
    QString encoded;
  } rows[] = {
      {"kept as is", "AZaz09-._", "AZaz09-._"},
      {"blank is %20, never +", "a b", "a%20b"},
      {"tilde is encoded", "~user", "%7Euser"},
      {"reserved characters", ":/?#[]@!$&'()*+,;=%", "%3A%2F%3F%23%5B%5D%40%21%24%26%27%28%29%2A%2B%2C%3B%3D%25"},
      {"Cyrillic, uppercase hex of each UTF-8 byte", QStringLiteral("Дя"), "%D0%94%D1%8F"},
      {"a character beyond the BMP", QStringLiteral("\U0001F600"), "%F0%9F%98%80"},
      {"empty", "", ""},
  };
  for (const auto& row : rows) EXPECT_EQ(encodeOAuthValue(row.value), row.encoded) << row.what;
}

// Settings that are empty leave out their whole pair, name included. Those that are set follow in
// the order redirect_uri, scope, state, with their values escaped, while the endpoint itself is
// put in unchanged.
TEST(OAuth2Authenticator, AuthorizationRequestUriCarriesOnlyTheSettingsThatAreSet) {
  TOAuth2Authenticator auth;
  auth.AuthorizationEndpoint = "https://oauth.example/authorize";
  auth.ClientID = "0123456789abcdef0123456789abcdef";
  EXPECT_EQ(auth.AuthorizationRequestURI(),
            "https://oauth.example/authorize?response_type=code&client_id=0123456789abcdef0123456789abcdef");

  auth.ClientID = "a b";
  auth.RedirectionEndpoint = "https://localhost:8443/";
  auth.Scope = "disk:read disk:write";
  auth.LocalState = "x~y";
  EXPECT_EQ(auth.AuthorizationRequestURI(),
            "https://oauth.example/authorize?response_type=code&client_id=a%20b"
            "&redirect_uri=https%3A%2F%2Flocalhost%3A8443%2F&scope=disk%3Aread%20disk%3Awrite&state=x%7Ey");
}

TEST(OAuth2Authenticator, TakesItsSettingsWithTheOptionalPresetsAndLeavesTheRedirectUriOutOfTheRequests) {
  Settings s;
  s.authorizationEndpoint = "https://oauth.example/authorize";
  s.tokenEndpoint = "https://oauth.example/token";
  s.clientId = "id";
  s.clientSecret = "secret";
  // Set here so that the test can show that it is not copied: RedirectionEndpoint must stay empty,
  // and the authorization address at the end has no redirect_uri.
  s.redirectUri = "https://localhost/";
  s.accessToken = "y0_preset";
  s.refreshToken = "1:preset";
  s.accessTokenExpiry = "2031-05-06T07:08:09Z";
  s.caFile = "/etc/diskferry/ca.pem";
  const TOAuth2Authenticator auth(s);
  EXPECT_EQ(auth.AccessTokenEndpoint, "https://oauth.example/token");
  EXPECT_EQ(auth.ClientSecret, "secret");
  EXPECT_EQ(auth.AccessToken, "y0_preset");
  EXPECT_EQ(auth.RefreshToken, "1:preset");
  ASSERT_TRUE(auth.AccessTokenExpiry.has_value());
  EXPECT_EQ(*auth.AccessTokenExpiry, QDateTime(QDate(2031, 5, 6), QTime(7, 8, 9), Qt::UTC));
  EXPECT_EQ(auth.caFile, "/etc/diskferry/ca.pem");
  EXPECT_TRUE(auth.RedirectionEndpoint.isEmpty());
  EXPECT_TRUE(auth.AuthCode.isEmpty());
  EXPECT_EQ(auth.TokenType, TOAuth2Authenticator::TokenKind::Bearer);
  EXPECT_EQ(auth.AuthorizationRequestURI(), "https://oauth.example/authorize?response_type=code&client_id=id");

  // A preset expiry that is no date leaves the expiry unset; the constructor does not fail.
  s.accessTokenExpiry = "next year";
  EXPECT_FALSE(TOAuth2Authenticator(s).AccessTokenExpiry.has_value());
}

// An address counts as Code or Error only when that name comes first in the query, right after the
// registered address: ?state=1&code=99 is Other. The port 84430 begins with 8443 but is Other too,
// because the slash after the port is part of the comparison.
TEST(RedirectAddress, PrefixesMatchRegardlessOfCaseAndTheValueEndsAtAmpersandOrEquals) {
  const QString uri = "https://localhost:8443/";
  const struct {
    QString address;
    RedirectKind kind;
    QString value;
  } rows[] = {
      {"https://localhost:8443/?code=1234abcd", RedirectKind::Code, "1234abcd"},
      {"HTTPS://LOCALHOST:8443/?CODE=1234abcd", RedirectKind::Code, "1234abcd"},
      {"https://localhost:8443/?code=1234&state=s&x=y", RedirectKind::Code, "1234"},
      {"https://localhost:8443/?code=", RedirectKind::Code, ""},
      {"https://localhost:8443/?code", RedirectKind::Code, ""},
      {"https://localhost:8443/?error=access_denied&error_description=no", RedirectKind::Error, "access_denied"},
      {"https://localhost:8443/?Error=access_denied", RedirectKind::Error, "access_denied"},
      {"https://localhost:8443/?error=&x=1", RedirectKind::Error, ""},
      {"https://localhost:8443/?code=a=b", RedirectKind::Code, "a"},
      {"https://localhost:8443/?state=1&code=99", RedirectKind::Other, "1"},
      {"https://localhost:84430/?code=1", RedirectKind::Other, "1"},
      {"https://oauth.example/authorize?response_type=code", RedirectKind::Other, "code"},
      {"", RedirectKind::Other, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.address.toStdString());
    // The two functions are independent. The value is what follows the first equals sign up to the
    // next ampersand or equals sign, so code=a=b gives a, and it is found for addresses of kind
    // Other as well.
    EXPECT_EQ(classifyRedirect(row.address, uri), row.kind);
    EXPECT_EQ(redirectValue(row.address), row.value);
  }
}

// The text in more goes in as it is, so each header line in it must bring its own line ending.
std::string answer(const std::string& statusLine, const std::string& contentType, const std::string& body,
                   const std::string& more = {}) {
  std::string bytes = statusLine + "\r\n" + more;
  // An empty type leaves the header out altogether; the redirect answers are built this way.
  if (!contentType.empty()) bytes += "Content-Type: " + contentType + "\r\n";
  return bytes + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

const std::string kTokenJson =
    answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"y0_t","token_type":"bearer"})");

// Takes a base address and not a server, so that it can also be aimed at a TLS server or at a port
// without one. The default code lets tests check by value whether a failed exchange kept it.
TOAuth2Authenticator authenticatorFor(const std::string& base, const QString& code = "code1") {
  TOAuth2Authenticator auth;
  auth.AccessTokenEndpoint = QString::fromStdString(base + "/token");
  auth.ClientID = "0123456789abcdef0123456789abcdef";
  auth.ClientSecret = "fedcba9876543210fedcba9876543210";
  auth.AuthCode = code;
  return auth;
}

// Works on the caller's object, whose fields can then be checked after a failure. An empty result
// means that nothing was thrown; exceptions of another type pass through and fail the test.
std::string failureOf(TOAuth2Authenticator& auth) {
  try {
    auth.ChangeAuthCodeToAccesToken();
  } catch (const OAuth2Error& error) {
    return error.what();
  }
  return {};
}

TEST(OAuth2Authenticator, TokenRequestCarriesTheFivePairsInOrderWithItsHeadersOnAFreshConnection) {
  RawServer server;
  // One reply for each of the two exchanges below.
  server.reply(kTokenJson);
  server.reply(kTokenJson);
  auto auth = authenticatorFor(server.base(), "c d/~");
  auth.ChangeAuthCodeToAccesToken();
  EXPECT_EQ(auth.AccessToken, "y0_t");

  const std::string request = server.requests().at(0);
  EXPECT_EQ(request.rfind("POST /token HTTP/1.1\r\n", 0), 0u) << request;
  for (const char* header : {"\r\nContent-Type: application/x-www-form-urlencoded\r\n",
                             "\r\nAccept: application/json, text/plain; q=0.9, text/html;q=0.8,\r\n",
                             "\r\nAccept-Charset: utf-8, *;q=0.8\r\n"})
    EXPECT_NE(request.find(header), std::string::npos) << header << " in\n" << request;
  // With an Expect header a client may hold the form back until the server answers 100 Continue,
  // which would delay each exchange.
  EXPECT_EQ(request.find("Expect:"), std::string::npos) << request;
  // The pair redirect_uri is sent even though its value is empty, whereas the authorization
  // address leaves an unset one out.
  EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
            "code=c%20d%2F%7E&client_id=0123456789abcdef0123456789abcdef"
            "&client_secret=fedcba9876543210fedcba9876543210&redirect_uri=&grant_type=authorization_code");

  // A successful exchange clears the code, so a second one needs a new code first.
  auth.AuthCode = "second";
  auth.ChangeAuthCodeToAccesToken();
  EXPECT_EQ(server.connections(), 2) << "each token request has a client of its own";
}

// The form holds the client secret and the code: a redirect may take them on only to the
// endpoint's own scheme, host and port.
TEST(OAuth2Authenticator, RedirectsAreFollowedOnlyToTheEndpointsOwnOrigin) {
  const struct {
    const char* what;
    std::string status;
    std::string location;       // %SELF% and %OTHER%: the endpoint's server and another one
    std::string secondRequest;  // the request line the redirect led to; empty when it is refused
  } rows[] = {
      {"307 to a path of the same server keeps the form", "307 Temporary Redirect", "/token2", "POST /token2 HTTP/1.1"},
      {"308 to the same origin written out", "308 Permanent Redirect", "%SELF%/token2", "POST /token2 HTTP/1.1"},
      {"303 on the same origin goes on with GET", "303 See Other", "/token2", "GET /token2 HTTP/1.1"},
      {"307 to another port", "307 Temporary Redirect", "%OTHER%/token", ""},
      {"307 to another name of the same host", "307 Temporary Redirect", "http://localhost:%PORT%/token", ""},
      {"302 to another scheme", "302 Found", "https://127.0.0.1:%PORT%/token", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer self;
    RawServer other;
    // Ready to grant a token, so a redirect followed by mistake would succeed and show up in the
    // recorded requests and in the token.
    other.reply(kTokenJson);
    std::string location = row.location;
    const std::pair<std::string, std::string> marks[] = {
        {"%SELF%", self.base()}, {"%OTHER%", other.base()}, {"%PORT%", std::to_string(self.port())}};
    for (const auto& [mark, value] : marks) {
      // Replaces the first occurrence of a mark, which is enough because no row uses a mark twice.
      // A relative location holds none and stays as it is.
      if (const auto at = location.find(mark); at != std::string::npos) location.replace(at, mark.size(), value);
    }
    self.reply(answer("HTTP/1.1 " + row.status, "", "", "Location: " + location + "\r\n"));
    // Serves the second request of a followed redirect; in the refused rows it is not fetched, as
    // the count of one request shows.
    self.reply(kTokenJson);
    auto auth = authenticatorFor(self.base());
    const std::string failure = failureOf(auth);
    EXPECT_TRUE(other.requests().empty());
    if (row.secondRequest.empty()) {
      // A redirect that is not followed becomes an ordinary failure that names the redirect's own
      // status line.
      EXPECT_EQ(failure, "HTTP/1.1 " + row.status);
      EXPECT_EQ(self.requests().size(), 1u);
      EXPECT_TRUE(auth.AccessToken.isEmpty());
      // The code survives the refusal, so the caller can try the exchange again.
      EXPECT_EQ(auth.AuthCode, "code1");
      continue;
    }
    EXPECT_EQ(failure, "");
    EXPECT_EQ(auth.AccessToken, "y0_t");
    // Ends the test when the second request is missing, since the next line indexes it.
    ASSERT_EQ(self.requests().size(), 2u);
    const std::string second = self.requests()[1];
    EXPECT_EQ(second.rfind(row.secondRequest + "\r\n", 0), 0u) << second;
    // Both sides must agree: a POST carries the form on, and a GET must not.
    EXPECT_EQ(second.find("&grant_type=authorization_code") != std::string::npos, second.rfind("POST", 0) == 0);
  }
}

TEST(OAuth2Authenticator, ARedirectFromTlsNeverLeadsToPlainHttp) {
  const test::TestCa ca;
  QTemporaryDir dir;
  const std::string caFile = dir.filePath("ca.pem").toStdString();
  ca.write(caFile);
  // The certificate is issued for the IP address, which must match the host in the server's base
  // address or the handshake would fail before any redirect is seen.
  RawServer secure(std::make_unique<test::TlsIdentity>(ca.issue("IP:127.0.0.1")));
  RawServer target;
  target.reply(kTokenJson);
  secure.reply(answer("HTTP/1.1 307 Temporary Redirect", "", "", "Location: " + target.base() + "/token\r\n"));
  auto tls = authenticatorFor(secure.base());
  // Without the test CA the exchange would end in a certificate error, and the target would stay
  // unvisited for the wrong reason.
  tls.caFile = QString::fromStdString(caFile);
  EXPECT_EQ(failureOf(tls), "HTTP/1.1 307 Temporary Redirect");
  EXPECT_TRUE(target.requests().empty());
  EXPECT_TRUE(tls.AccessToken.isEmpty());
}

TEST(OAuth2Authenticator, TheEndpointIsTrustedThroughTheConfiguredCaBesideTheSystemRoots) {
  const test::TestCa ca;
  QTemporaryDir dir;
  const std::string caFile = dir.filePath("ca.pem").toStdString();
  ca.write(caFile);
  RawServer secure(std::make_unique<test::TlsIdentity>(ca.issue("IP:127.0.0.1")));
  // One reply is enough for two exchanges, because the first fails on the certificate before it
  // sends a request.
  secure.reply(kTokenJson);

  // Differs from the second authenticator only in having no CA file, so the failure comes from
  // trust and not from the server.
  auto untrusted = authenticatorFor(secure.base());
  const std::string failure = failureOf(untrusted);
  EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
  EXPECT_EQ(untrusted.AuthCode, "code1");

  auto trusted = authenticatorFor(secure.base());
  trusted.caFile = QString::fromStdString(caFile);
  EXPECT_EQ(failureOf(trusted), "");
  EXPECT_EQ(trusted.AccessToken, "y0_t");
}

TEST(OAuth2Authenticator, AnEmptyCodeIsRefusedWithoutARequest) {
  RawServer server;
  auto auth = authenticatorFor(server.base(), "");
  EXPECT_EQ(failureOf(auth), "An authorization code is needed before it can be changed into an access token.");
  // The check comes before any connection is opened.
  EXPECT_EQ(server.connections(), 0);
}

// What one token answer leaves in the authenticator. Each row starts from the same state: a code,
// the given earlier token, a refresh token "r0", type none and an expiry an hour ago.
TEST(OAuth2Authenticator, TokenAnswers) {
  using Kind = TOAuth2Authenticator::TokenKind;
  // What becomes of the expiry: an answer without expires_in leaves it, an unusable value such as
  // -5 or soon clears it, and a valid one sets it to the moment of the answer plus that many
  // seconds.
  enum class Expiry { Unchanged, Cleared, InOneMinute, Now };
  // Lies in the past, so an expiry computed from the answer cannot be mistaken for the one that
  // was there.
  const QDateTime anHourAgo = QDateTime::currentDateTime().addSecs(-3600);
  const struct {
    const char* what;
    std::string answer;  // empty: the connection closes without one
    QString earlierToken;
    std::string error;  // the message, or its beginning when it ends with "*"; empty when none
    // Members are taken one by one: what the answer lacks keeps its earlier value, and a refused
    // access token does not stop the refresh token beside it, as the rows with r3 show. The length
    // limit is probed on both sides, with 4096 characters taken and 4097 refused. Nesting that is
    // too deep discards the whole answer, even an access token that stands before it.
    QString token;
    QString refresh;
    Kind kind;
    Expiry expiry;
    // Unless the exchange throws, the code is cleared whenever an access token is held afterwards,
    // be it new or the earlier one. That is why the same 400 answer keeps the code without an
    // earlier token and clears it with y0_old.
    bool codeKept;
  } rows[] = {
      {"JSON 200 with all four values",
       answer("HTTP/1.1 200 OK", "application/json; charset=utf-8",
              R"({"token_type":"bearer","access_token":"y0_new","expires_in":60,"refresh_token":"r1"})"),
       "", "", "y0_new", "r1", Kind::Bearer, Expiry::InOneMinute, false},
      {"JSON 400 without an earlier token: nothing changes, the code stays",
       answer("HTTP/1.1 400 Bad Request", "application/json", R"({"error":"invalid_grant"})"), "", "", "", "r0",
       Kind::None, Expiry::Unchanged, true},
      {"JSON 400 with an earlier token: it stays and the code is cleared",
       answer("HTTP/1.1 400 Bad Request", "application/json", R"({"error":"invalid_grant"})"), "y0_old", "", "y0_old",
       "r0", Kind::None, Expiry::Unchanged, false},
      {"503 raises its status line",
       answer("HTTP/1.1 503 Service Unavailable", "application/json", R"({"access_token":"ignored"})"), "y0_old",
       "HTTP/1.1 503 Service Unavailable", "y0_old", "r0", Kind::None, Expiry::Unchanged, true},
      {"HTTP/1.0 in the status line", answer("HTTP/1.0 500 Internal Server Error", "text/plain", ""), "",
       "HTTP/1.0 500 Internal Server Error", "", "r0", Kind::None, Expiry::Unchanged, true},
      {"no answer", "", "", "REST request failed: *", "", "r0", Kind::None, Expiry::Unchanged, true},
      {"text/plain form, BEARER in capitals",
       answer("HTTP/1.1 200 OK", "text/plain", "access_token=y0_plain&token_type=BEARER&expires_in=60"), "", "",
       "y0_plain", "r0", Kind::Bearer, Expiry::InOneMinute, false},
      {"text/html form", answer("HTTP/1.1 200 OK", "text/html", "refresh_token=r2&access_token=y0_html"), "", "",
       "y0_html", "r2", Kind::None, Expiry::Unchanged, false},
      {"expires_in 0 is the moment of the answer",
       answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"t","expires_in":"0"})"), "", "", "t", "r0",
       Kind::None, Expiry::Now, false},
      {"negative expires_in clears the expiry",
       answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"t","expires_in":-5})"), "", "", "t", "r0",
       Kind::None, Expiry::Cleared, false},
      {"expires_in that is not a number clears the expiry",
       answer("HTTP/1.1 200 OK", "text/plain", "access_token=t&expires_in=soon"), "", "", "t", "r0", Kind::None,
       Expiry::Cleared, false},
      {"a token type other than bearer gives none",
       answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"t","token_type":"mac"})"), "y0_old", "", "t",
       "r0", Kind::None, Expiry::Unchanged, false},
      {"Bearer in mixed case", answer("HTTP/1.1 200 OK", "application/json", R"({"token_type":"BeArEr"})"), "", "", "",
       "r0", Kind::Bearer, Expiry::Unchanged, true},
      {"another media type carries nothing", answer("HTTP/1.1 200 OK", "application/xml", "access_token=t"), "", "", "",
       "r0", Kind::None, Expiry::Unchanged, true},
      {"an access token with a line break is no token",
       answer("HTTP/1.1 200 OK", "text/plain", "access_token=y0_a\r\nX-Injected: 1&refresh_token=r3"), "y0_old", "",
       "y0_old", "r3", Kind::None, Expiry::Unchanged, false},
      {"a JSON body that is not an object carries nothing",
       answer("HTTP/1.1 200 OK", "application/json", R"(["access_token","t"])"), "", "", "", "r0", Kind::None,
       Expiry::Unchanged, true},
      {"a JSON body nesting deeper than any answer carries nothing",
       answer("HTTP/1.1 200 OK", "application/json",
              R"({"access_token":"t","x":)" + std::string(100, '[') + std::string(100, ']') + "}"),
       "", "", "", "r0", Kind::None, Expiry::Unchanged, true},
      {"an access token of 4096 characters is taken",
       answer("HTTP/1.1 200 OK", "text/plain", "access_token=" + std::string(4096, 't')), "", "",
       QString(4096, QLatin1Char('t')), "r0", Kind::None, Expiry::Unchanged, false},
      {"an access token longer than any issued is no token",
       answer("HTTP/1.1 200 OK", "text/plain", "access_token=" + std::string(4097, 't') + "&refresh_token=r3"),
       "y0_old", "", "y0_old", "r3", Kind::None, Expiry::Unchanged, false},
      {"an answer larger than 64 KiB fails the exchange and is not read",
       answer("HTTP/1.1 200 OK", "application/json",
              R"({"access_token":"y0_big","pad":")" + std::string(70000, 'x') + R"("})"),
       "", "REST request failed: the answer is larger than 65536 bytes", "", "r0", Kind::None, Expiry::Unchanged, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer server;
    // With no reply scripted the server closes the connection, which gives the row without an
    // answer.
    if (!row.answer.empty()) server.reply(row.answer);
    auto auth = authenticatorFor(server.base());
    auth.AccessToken = row.earlierToken;
    auth.RefreshToken = "r0";
    // Starts at None so that Bearer afterwards can only have come from the answer.
    auth.TokenType = Kind::None;
    auth.AccessTokenExpiry = anHourAgo;

    const QDateTime before = QDateTime::currentDateTime();
    const std::string error = failureOf(auth);
    const QDateTime after = QDateTime::currentDateTime();

    // A message ending in a star is compared by its beginning, since the rest is the transport's
    // own wording.
    if (!row.error.empty() && row.error.back() == '*')
      EXPECT_EQ(error.rfind(row.error.substr(0, row.error.size() - 1), 0), 0u) << error;
    else
      EXPECT_EQ(error, row.error);
    EXPECT_EQ(auth.AccessToken, row.token);
    EXPECT_EQ(auth.RefreshToken, row.refresh);
    EXPECT_EQ(auth.TokenType, row.kind);
    EXPECT_EQ(auth.AuthCode.isEmpty(), !row.codeKept);
    switch (row.expiry) {
      case Expiry::Unchanged:
        EXPECT_EQ(auth.AccessTokenExpiry, anHourAgo);
        break;
      case Expiry::Cleared:
        EXPECT_FALSE(auth.AccessTokenExpiry.has_value());
        break;
      case Expiry::InOneMinute:
      case Expiry::Now: {
        ASSERT_TRUE(auth.AccessTokenExpiry.has_value());
        const int seconds = row.expiry == Expiry::Now ? 0 : 60;
        // The moment of the answer lies between the two clock readings, so the expiry must lie
        // between them shifted by the same seconds. With readings at 12:00:00 and 12:00:02 and
        // expires_in 60, anything from 12:01:00 to 12:01:02 passes.
        EXPECT_GE(*auth.AccessTokenExpiry, before.addSecs(seconds));
        EXPECT_LE(*auth.AccessTokenExpiry, after.addSecs(seconds));
        break;
      }
    }
  }
}

TEST(OAuth2Authenticator, ReadingADeeplyNestedAnswerNeedsNoDeepStack) {
  // Calls the reader directly because an answer of over 150000 bytes would already fail the 64 KiB
  // limit of the exchange. A reader that recursed once per bracket would need 75000 nested calls
  // and could run out of stack.
  const QByteArray deep = "{\"access_token\":\"t\",\"x\":" + QByteArray(75000, '[') + QByteArray(75000, ']') + "}";
  EXPECT_FALSE(readTokenAnswer(QStringLiteral("application/json"), deep).accessToken.has_value());
}

// The window goes on handling its events while the token request waits, and a slow answer ends the
// request by the read time-out per wait or by the time-out of the whole exchange.
TEST(OAuth2Authenticator, ASlowEndpointNeitherFreezesTheThreadNorHoldsItForEver) {
  const std::string body = R"({"access_token":"y0_slow"})";
  std::vector<std::pair<int, std::string>> trickle;
  // The body has 26 bytes, so at 150 ms each it takes about 3.9 seconds. No single wait comes near
  // the read time-out of 30 seconds, and only the total of 1000 ms can end it.
  for (const char c : body) trickle.emplace_back(150, std::string(1, c));
  const std::string head =
      "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n";
  const struct {
    const char* what;
    // For the silent endpoint the limits are the other way round: its 3000 ms are longer than the
    // read time-out of 1000 and far shorter than the total of 60000, so the message shows which
    // limit struck.
    RawReply reply;
    int readTimeout;
    int totalTimeout;
    std::string failure;  // its beginning
  } rows[] = {
      {"an answer trickling in a byte every 150 ms ends by the total time-out", RawReply(head, trickle), 30000, 1000,
       "REST request failed: Operation timed out after "},
      {"a silent endpoint ends by the read time-out", RawReply(head + body, {}, 3000), 1000, 60000,
       "REST request failed: Read timed out."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer server;
    server.reply(row.reply);
    auto auth = authenticatorFor(server.base());
    auth.readTimeout = row.readTimeout;
    auth.totalTimeout = row.totalTimeout;
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&ticks] { ++ticks; });
    // The timer belongs to the thread that runs the exchange, so it can tick only if the exchange
    // handles events while it waits.
    timer.start(50);
    const std::string failure = failureOf(auth);
    EXPECT_EQ(failure.rfind(row.failure, 0), 0u) << failure;
    EXPECT_GT(ticks, 0) << "the thread handled no event while it waited";
    EXPECT_TRUE(auth.AccessToken.isEmpty());
    EXPECT_EQ(auth.AuthCode, "code1");
  }
}

// The counterpart of failureOf for the refresh grant.
std::string renewalFailureOf(TOAuth2Authenticator& auth) {
  try {
    auth.RefreshAccessToken();
  } catch (const OAuth2Error& error) {
    return error.what();
  }
  return {};
}

// The refresh grant: the refresh token instead of the code, the same client authentication, headers
// and redirect rule; a renewal the service refuses, or that brings no token, is a failure that
// changes nothing.
TEST(OAuth2Authenticator, RenewalPostsTheRefreshTokenAndFailsOnAnythingButANewToken) {
  const struct {
    const char* what;
    std::string reply;
    std::string failure;
    QString accessToken;
    QString refreshToken;
  } rows[] = {
      {"a new token, the refresh token kept",
       answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"y0_new","expires_in":3600})"), "", "y0_new",
       "1:r/~"},
      {"a new token and a new refresh token",
       answer("HTTP/1.1 200 OK", "application/json", R"({"access_token":"y0_new","refresh_token":"1:r2"})"), "",
       "y0_new", "1:r2"},
      {"refused", answer("HTTP/1.1 400 Bad Request", "application/json", R"({"error":"invalid_grant"})"),
       "HTTP/1.1 400 Bad Request", "y0_old", "1:r/~"},
      {"a server error", answer("HTTP/1.1 503 Service Unavailable", "", ""), "HTTP/1.1 503 Service Unavailable",
       "y0_old", "1:r/~"},
      {"no token in the answer", answer("HTTP/1.1 200 OK", "application/json", R"({"token_type":"bearer"})"),
       "The token answer carries no access token.", "y0_old", "1:r/~"},
      {"a redirect elsewhere",
       answer("HTTP/1.1 307 Temporary Redirect", "", "", "Location: http://127.0.0.2:1/token\r\n"),
       "HTTP/1.1 307 Temporary Redirect", "y0_old", "1:r/~"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer server;
    server.reply(row.reply);
    // The code is empty to show that a renewal does not need one.
    auto auth = authenticatorFor(server.base(), "");
    auth.AccessToken = "y0_old";
    // Colon, slash and tilde make the escaping visible: the form must carry 1%3Ar%2F%7E. In the
    // rows that bring no new refresh token this one must still be there afterwards, unescaped.
    auth.RefreshToken = "1:r/~";
    EXPECT_EQ(renewalFailureOf(auth), row.failure);
    EXPECT_EQ(auth.AccessToken, row.accessToken);
    EXPECT_EQ(auth.RefreshToken, row.refreshToken);
    const std::string request = server.requests().at(0);
    EXPECT_EQ(request.rfind("POST /token HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    EXPECT_EQ(request.substr(request.find("\r\n\r\n") + 4),
              "refresh_token=1%3Ar%2F%7E&client_id=0123456789abcdef0123456789abcdef"
              "&client_secret=fedcba9876543210fedcba9876543210&grant_type=refresh_token");
  }

  RawServer server;
  // This authenticator has no refresh token, and the renewal must be refused before a connection
  // is made.
  auto auth = authenticatorFor(server.base(), "");
  EXPECT_EQ(renewalFailureOf(auth), "A refresh token is needed to renew the access token.");
  EXPECT_EQ(server.connections(), 0);
}

// The token request goes on the engine of the client it is given, whose Stop ends the wait for the
// token endpoint at once.
TEST(OAuth2Authenticator, AStopOfItsTransportEndsTheRequestAtOnce) {
  RawServer server;
  server.reply(RawReply(kTokenJson, {}, 5000));
  auto auth = authenticatorFor(server.base());
  HttpClient http;
  // A plain pointer, so the client has to live until the exchange is over.
  auth.transport = &http;
  // Fires from the event handling inside the waiting exchange, so the stop arrives on the same
  // thread while failureOf has not yet returned.
  QTimer::singleShot(200, [&http] { http.runControl().stop(); });
  QElapsedTimer took;
  took.start();
  EXPECT_EQ(failureOf(auth), "REST request failed: Operation aborted.");
  // The stop comes after 200 ms and the reply only after 5000, so a time below 4000 shows that the
  // wait was cut short and did not run out.
  EXPECT_LT(took.elapsed(), 4000);
  EXPECT_EQ(auth.AuthCode, "code1");
}

TEST(OAuth2Authenticator, AnUnreachableEndpointRaisesARestFailure) {
  // Relies on nothing listening on port 1 of the local machine. Only the beginning of the message
  // is compared, since the reason after it comes from the transport.
  auto auth = authenticatorFor("http://127.0.0.1:1", "c");
  const std::string failure = failureOf(auth);
  EXPECT_EQ(failure.rfind("REST request failed: ", 0), 0u) << failure;
  EXPECT_EQ(auth.AuthCode, "c");
}

}  // namespace
}  // namespace diskferry
