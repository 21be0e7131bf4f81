/*
 * Checks the device-code sign-in from reading the code answer to polling for the token. The answer
 * reader gets byte strings directly, while the two network calls talk to a local server that is
 * given its reply first and whose recorded request is compared afterwards. The cases are table
 * rows, so a row holds the reply and the outcome it must lead to, and small helpers build the
 * reply text and an authenticator aimed at that server. A call that fails throws, and the tests
 * turn the exception's text into a string to compare with the row.
 */
#include "auth/device_code.h"

#include <gtest/gtest.h>

#include <string>

#include "auth/oauth2_authenticator.h"
#include "config/settings.h"
#include "fixtures/raw_server.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

using std::chrono::seconds;
using test::RawServer;

// The code answer as the service writes it, with one member changed or added.
QByteArray answerWith(const char* more = "", const char* instead = nullptr) {
  // The text is left without its closing brace so that more can be added as further members; the
  // return adds the brace. A more therefore starts with a comma, as in ,"interval":"soon" which
  // yields an object holding interval twice.
  QByteArray text = R"({"device_code":"4f1a9c","user_code":"ABCD-EFGH","verification_url":"https://ya.ru/device",)"
                    R"("interval":5,"expires_in":300)";
  // Takes the place of the whole default text, not of one member, and must leave out the closing
  // brace too.
  if (instead) text = instead;
  return text + more + '}';
}

// Some refused rows lack later members as well: the one with 12 for device_code has no
// verification_url, yet the problem must still name device_code. An absent interval means five
// seconds, but one that is present and null, zero, negative or huge spoils the answer. Likewise
// verification_uri steps in only when verification_url is absent, not when it is there and empty.
// For expires_in the row with 86401 lies one second past a day of 24 * 3600 = 86400, and
// 18446744073709551616 is 2 to the 64th, which no 64-bit integer holds.
TEST(DeviceCodeAnswer, TakesTheFiveValuesAndRefusesAnythingItCouldNotUse) {
  const struct {
    const char* what;
    QByteArray body;
    const char* refused;  // the member the problem names, "" for an answer taken, "JSON" when it is none
    // Compared for accepted rows alone; the default suits those whose answer says 5 or repeats the
    // member after a first 5.
    seconds interval{5};
  } rows[] = {
      {"the service's answer", answerWith(), ""},
      {"extra members are passed over", answerWith(R"(,"device_name":null,"x":[1,{"y":2}])"), ""},
      {"no interval: five seconds",
       R"({"device_code":"d","user_code":"u","verification_url":"https://ya.ru/device","expires_in":300})", "",
       seconds(5)},
      {"the standard's verification_uri when the service's name is missing",
       R"({"device_code":"d","user_code":"u","verification_uri":"https://ya.ru/device","expires_in":300,"interval":1})",
       "", seconds(1)},
      {"duplicated members: the first counts", answerWith(R"(,"interval":"soon")"), ""},
      {"not JSON", "<html>device</html>", "JSON"},
      {"JSON but no object", R"(["device_code"])", "JSON"},
      {"empty", "", "JSON"},
      {"cut short", R"({"device_code":"d","user_code")", "JSON"},
      {"no device_code", R"({"user_code":"u","verification_url":"https://ya.ru/device","expires_in":300})",
       "device_code"},
      {"a number for device_code", answerWith("", R"({"device_code":12,"user_code":"u")"), "device_code"},
      {"an empty device_code", answerWith("", R"({"device_code":"","user_code":"u")"), "device_code"},
      {"a blank in device_code", answerWith("", R"({"device_code":"a b","user_code":"u")"), "device_code"},
      {"a device_code of 2000 characters",
       answerWith("", (R"({"device_code":")" + std::string(2000, 'a') + R"(","user_code":"u")").c_str()),
       "device_code"},
      {"a line break in user_code", answerWith("", R"({"device_code":"d","user_code":"AB\nCD")"), "user_code"},
      {"an escape sequence in user_code", answerWith("", R"({"device_code":"d","user_code":"\u001b[2J")"),
       "user_code"},
      {"Cyrillic in user_code", answerWith("", R"({"device_code":"d","user_code":"КОД")"), "user_code"},
      {"no verification_url",
       R"({"device_code":"d","user_code":"u","expires_in":300})", "verification_url"},
      {"a javascript: address",
       R"({"device_code":"d","user_code":"u","verification_url":"javascript:alert","expires_in":300})",
       "verification_url"},
      {"an address that is no string",
       R"({"device_code":"d","user_code":"u","verification_url":{"href":"https://ya.ru"},"expires_in":300})",
       "verification_url"},
      {"a broken verification_url beside a good verification_uri",
       R"({"device_code":"d","user_code":"u","verification_url":"","verification_uri":"https://ya.ru","expires_in":3})",
       "verification_url"},
      {"no expires_in", R"({"device_code":"d","user_code":"u","verification_url":"https://ya.ru/device"})",
       "expires_in"},
      {"expires_in as a string", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                                R"("https://ya.ru","expires_in":"300")"),
       "expires_in"},
      {"expires_in as a fraction", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                                  R"("https://ya.ru","expires_in":300.5)"),
       "expires_in"},
      {"expires_in 0", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                      R"("https://ya.ru","expires_in":0)"),
       "expires_in"},
      {"expires_in beyond a day", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                                 R"("https://ya.ru","expires_in":86401)"),
       "expires_in"},
      {"expires_in beyond 64 bits", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                                   R"("https://ya.ru","expires_in":18446744073709551616)"),
       "expires_in"},
      {"interval 0", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                    R"("https://ya.ru","expires_in":300,"interval":0)"),
       "interval"},
      {"a negative interval", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                             R"("https://ya.ru","expires_in":300,"interval":-5)"),
       "interval"},
      {"interval 1e18", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                       R"("https://ya.ru","expires_in":300,"interval":1000000000000000000)"),
       "interval"},
      {"interval null", answerWith("", R"({"device_code":"d","user_code":"u","verification_url":)"
                                       R"("https://ya.ru","expires_in":300,"interval":null)"),
       "interval"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QString problem;
    const std::optional<DeviceCode> code = readDeviceCodeAnswer(row.body, problem);
    // Tests the first character, since comparing the pointer with "" would compare addresses and
    // not text.
    if (*row.refused == '\0') {
      // An assertion that ends the test, because the lines after it dereference the optional.
      ASSERT_TRUE(code.has_value()) << problem.toStdString();
      EXPECT_FALSE(code->deviceCode.isEmpty());
      EXPECT_FALSE(code->userCode.isEmpty());
      EXPECT_TRUE(code->verificationUrl.startsWith("https://"));
      EXPECT_EQ(code->interval, row.interval);
      EXPECT_GT(code->expiresIn, seconds(0));
      continue;
    }
    EXPECT_FALSE(code.has_value());
    // The problem has to contain the member's name, not equal a fixed sentence, so its wording can
    // change without touching the table.
    EXPECT_TRUE(problem.contains(QLatin1String(row.refused))) << problem.toStdString();
  }
  QString problem;
  // The loop checks accepted answers loosely, for non-empty codes and an https address. This reads
  // the default answer once more to compare the values themselves, which would show two fields
  // being swapped.
  const std::optional<DeviceCode> code = readDeviceCodeAnswer(answerWith(), problem);
  ASSERT_TRUE(code.has_value());
  EXPECT_EQ(code->deviceCode, "4f1a9c");
  EXPECT_EQ(code->userCode, "ABCD-EFGH");
  EXPECT_EQ(code->verificationUrl, "https://ya.ru/device");
  EXPECT_EQ(code->expiresIn, seconds(300));
}

TEST(DeviceCodeAnswer, TheCodeEndpointIsTheSettingOrTheAuthorizationEndpointsOriginWithDeviceCode) {
  const struct {
    QString authorization;
    QString device;
    QString expected;
  } rows[] = {
      {"https://oauth.yandex.ru/authorize", "", "https://oauth.yandex.ru/device/code"},
      {"https://127.0.0.1:8443/authorize?x=1#f", "", "https://127.0.0.1:8443/device/code"},
      {"https://user:pw@oauth.example/a/b/authorize", "", "https://oauth.example/device/code"},
      {"https://oauth.yandex.ru/authorize", "https://other.example/code", "https://other.example/code"},
      {"", "", ""},
      {"not an address", "", ""},
  };
  for (const auto& row : rows) {
    Settings settings;
    settings.authorizationEndpoint = row.authorization;
    settings.deviceCodeEndpoint = row.device;
    EXPECT_EQ(TOAuth2Authenticator(settings).DeviceCodeEndpoint, row.expected) << row.authorization.toStdString();
  }
}

// The length is the body's count of bytes, not of characters, and an empty body is announced as 0.
std::string answer(const std::string& statusLine, const std::string& body) {
  return statusLine + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

// Skips the four bytes of the blank line that ends the headers, so the request passed in must
// contain that blank line.
std::string bodyOf(const std::string& request) { return request.substr(request.find("\r\n\r\n") + 4); }

// Both endpoints lie on one server and differ in their path, so the recorded request line shows
// which of them a call used. The id and secret are fixed to let the tests compare whole request
// bodies.
TOAuth2Authenticator authenticatorFor(const RawServer& server) {
  TOAuth2Authenticator auth;
  auth.AccessTokenEndpoint = QString::fromStdString(server.base() + "/token");
  auth.DeviceCodeEndpoint = QString::fromStdString(server.base() + "/device/code");
  auth.ClientID = "0123456789abcdef0123456789abcdef";
  auth.ClientSecret = "fedcba9876543210fedcba9876543210";
  return auth;
}

// An HTTP error is reported as its status line, with the service's error code in parentheses when
// the body names one: the 400 row ends in (invalid_client), while the 502 row with its empty body
// has no parentheses. A 200 answer that cannot be read fails with the reader's own problem text
// instead.
TEST(DeviceFlow, TheCodeRequestPostsTheClientIdAndFailsWithWhatTheServiceSaid) {
  const struct {
    const char* what;
    std::string reply;
    std::string failure;  // empty: the code is taken
  } rows[] = {
      {"the code", answer("HTTP/1.1 200 OK", answerWith().toStdString()), ""},
      {"an unknown client",
       answer("HTTP/1.1 400 Bad Request", R"({"error":"invalid_client","error_description":"Client not found"})"),
       "HTTP/1.1 400 Bad Request (invalid_client)"},
      {"a server error", answer("HTTP/1.1 502 Bad Gateway", ""), "HTTP/1.1 502 Bad Gateway"},
      {"an answer that is no code answer", answer("HTTP/1.1 200 OK", R"({"user_code":"u"})"),
       "в ответе на запрос кода входа нет годного поля device_code"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer server;
    server.reply(row.reply);
    const TOAuth2Authenticator auth = authenticatorFor(server);
    std::string failure;
    try {
      // A throwing call skips the comparison and lands in the handler. If a row that should fail
      // did not throw, failure would stay empty and the check after the handler would report it.
      EXPECT_EQ(auth.RequestDeviceCode().userCode, "ABCD-EFGH");
    } catch (const OAuth2Error& error) {
      failure = error.what();
    }
    EXPECT_EQ(failure, row.failure);
    const std::string request = server.requests().at(0);
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the request begins with this line.
    EXPECT_EQ(request.rfind("POST /device/code HTTP/1.1\r\n", 0), 0u) << request;
    EXPECT_NE(request.find("\r\nContent-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    // Compares the whole body, so an additional pair of whatever name would fail here.
    EXPECT_EQ(bodyOf(request), "client_id=0123456789abcdef0123456789abcdef") << "the secret stays home";
  }
}

// The outcome depends on the status as well as on the error code: authorization_pending means
// Pending with status 400 but is a failure with 500 or 200. Two different codes, expired_token and
// invalid_grant, end in the same Expired. Error codes that are none of the poll outcomes, such as
// invalid_client, are thrown and not returned.
TEST(DeviceFlow, EachPollAnswerIsTheOutcomeItNames) {
  using Poll = TOAuth2Authenticator::DevicePoll;
  const struct {
    const char* what;
    std::string reply;
    std::optional<Poll> outcome;  // none: it fails with failure
    // Rows with an outcome leave this out and so expect no exception.
    std::string failure = {};
  } rows[] = {
      {"not yet", answer("HTTP/1.1 400 Bad Request", R"({"error":"authorization_pending"})"), Poll::Pending},
      {"more slowly", answer("HTTP/1.1 400 Bad Request", R"({"error":"slow_down","error_description":"x"})"),
       Poll::SlowDown},
      {"the standard's word for a lapsed code", answer("HTTP/1.1 400 Bad Request", R"({"error":"expired_token"})"),
       Poll::Expired},
      {"the service's word for a wrong or lapsed code", answer("HTTP/1.1 400 Bad Request", R"({"error":"invalid_grant"})"),
       Poll::Expired},
      {"refused by the user", answer("HTTP/1.1 400 Bad Request", R"({"error":"access_denied"})"), Poll::Denied},
      {"granted",
       answer("HTTP/1.1 200 OK", R"({"access_token":"y0_d","refresh_token":"1:r","expires_in":60,"token_type":"bearer"})"),
       Poll::Granted},
      {"another error", answer("HTTP/1.1 401 Unauthorized", R"({"error":"invalid_client"})"), std::nullopt,
       "HTTP/1.1 401 Unauthorized (invalid_client)"},
      {"an error without a code", answer("HTTP/1.1 400 Bad Request", "<html></html>"), std::nullopt,
       "HTTP/1.1 400 Bad Request"},
      {"pending from a failing server", answer("HTTP/1.1 500 Internal Server Error", R"({"error":"authorization_pending"})"),
       std::nullopt, "HTTP/1.1 500 Internal Server Error"},
      {"200 without a token", answer("HTTP/1.1 200 OK", R"({"error":"authorization_pending"})"), std::nullopt,
       "The token answer carries no access token."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    RawServer server;
    server.reply(row.reply);
    TOAuth2Authenticator auth = authenticatorFor(server);
    // Stays empty when the poll throws, which is what the rows without an outcome expect.
    std::optional<Poll> outcome;
    std::string failure;
    try {
      // The slash and the plus sign show that the code is escaped in the form, where they must
      // appear as %2F and %2B; an unescaped plus would be read as a blank by a form decoder.
      outcome = auth.PollDeviceToken("4f1a9c/+");
    } catch (const OAuth2Error& error) {
      failure = error.what();
    }
    EXPECT_EQ(outcome, row.outcome);
    EXPECT_EQ(failure, row.failure);
    // Tokens are stored on Granted alone. An empty outcome compares unequal to Granted, so the
    // rows that throw also expect both tokens to be empty.
    EXPECT_EQ(auth.AccessToken, outcome == Poll::Granted ? "y0_d" : "");
    EXPECT_EQ(auth.RefreshToken, outcome == Poll::Granted ? "1:r" : "");
    const std::string request = server.requests().at(0);
    EXPECT_EQ(request.rfind("POST /token HTTP/1.1\r\n", 0), 0u) << request;
    // Besides the pairs themselves this fixes their order and the grant type device_code. Unlike
    // the request for the code, the poll does carry the client secret.
    EXPECT_EQ(bodyOf(request),
              "code=4f1a9c%2F%2B&client_id=0123456789abcdef0123456789abcdef"
              "&client_secret=fedcba9876543210fedcba9876543210&grant_type=device_code");
  }
}

}  // namespace
}  // namespace diskferry
