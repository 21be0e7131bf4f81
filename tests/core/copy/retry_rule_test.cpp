/*
 * Checks the three decisions behind a repeated request: whether a failure is worth another
 * attempt, what delay a Retry-After value asks for, and how long to pause before the next attempt.
 * Each test walks a table of inputs and expected answers through one function. The failures are
 * built by hand, and the current time and the jitter are passed in as arguments, so no row needs a
 * network, a clock or a random source.
 */
#include "copy/retry_rule.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "http/http_client.h"

namespace diskferry {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Code and stage are the same for every status, so rows built here can differ in their verdict
// only by the status.
HttpError refused(int status) {
  return HttpError(TransportFailure{CURLE_HTTP_RETURNED_ERROR, TransferStage::Head, 0, {}, "HTTP/1.1 x"}, status);
}
// Carries no HTTP status, so the verdict has to come from the curl code, the stage and the system
// error; 0 means no system error was reported.
HttpError broken(CURLcode code, TransferStage stage, long osErrno = 0) {
  return HttpError(TransportFailure{code, stage, osErrno, {}, {}});
}

// The curl code alone does not decide. CURLE_WEIRD_SERVER_REPLY is final at Head but retried at
// Send, with all else equal, so a rule that drops the stage fails here.
TEST(RetryRule, OnlyFailuresThatMayPassAreTriedAgain) {
  const struct {
    const char* what;
    HttpError error;
    bool retried;
  } cases[] = {
      {"429 Too Many Requests", refused(429), true},
      {"500", refused(500), true},
      {"503", refused(503), true},
      {"599", refused(599), true},
      {"400", refused(400), false},
      {"401", refused(401), false},
      {"404", refused(404), false},
      {"409", refused(409), false},
      {"a read time-out", broken(CURLE_OPERATION_TIMEDOUT, TransferStage::Body), true},
      {"a connect time-out", broken(CURLE_OPERATION_TIMEDOUT, TransferStage::Connect), true},
      {"closed before the status line", broken(CURLE_GOT_NOTHING, TransferStage::Head), true},
      {"closed inside the body", broken(CURLE_PARTIAL_FILE, TransferStage::Body), true},
      {"reset while sending", broken(CURLE_SEND_ERROR, TransferStage::Send, ECONNRESET), true},
      {"broken pipe while sending", broken(CURLE_SEND_ERROR, TransferStage::Send, EPIPE), true},
      {"reset while reading", broken(CURLE_RECV_ERROR, TransferStage::Body, ECONNRESET), true},
      {"a TLS handshake that failed", broken(CURLE_RECV_ERROR, TransferStage::Connect, 0), false},
      {"a certificate not trusted", broken(CURLE_PEER_FAILED_VERIFICATION, TransferStage::Connect), false},
      {"connection refused", broken(CURLE_COULDNT_CONNECT, TransferStage::Connect, ECONNREFUSED), true},
      {"no route to the host", broken(CURLE_COULDNT_CONNECT, TransferStage::Connect, EHOSTUNREACH), true},
      {"a name that did not resolve", broken(CURLE_COULDNT_RESOLVE_HOST, TransferStage::Connect), true},
      {"the user's Stop", broken(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send), false},
      {"a local file that cannot be read", broken(CURLE_READ_ERROR, TransferStage::Send), false},
      {"a malformed answer", broken(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head), false},
      {"an answer before the request had gone out whole", broken(CURLE_WEIRD_SERVER_REPLY, TransferStage::Send),
       true},
      {"refused before it went out", HttpError(std::string("not https")), false},
  };
  for (const auto& c : cases) EXPECT_EQ(worthRetrying(c.error), c.retried) << c.what;
}

// Dates are measured from the fixed now: 10:00:30 gives 30 seconds, while 09:00:00, an hour past,
// gives 0 and not a negative delay. A number too large to hold becomes seconds::max() instead of
// nullopt, so it still counts as a very long wait.
TEST(RetryRule, RetryAfterIsSecondsOrAnHttpDate) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-17T10:00:00Z"), Qt::ISODate);
  const struct {
    const char* value;
    std::optional<seconds> delay;
  } cases[] = {
      {"0", seconds(0)},
      {"1", seconds(1)},
      {" 120 ", seconds(120)},
      {"99999999999999999999999", seconds::max()},
      {"Thu, 17 Dec 2026 10:00:30 GMT", seconds(30)},
      {"Thu, 17 Dec 2026 09:00:00 GMT", seconds(0)},
      {"", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"soon", std::nullopt},
  };
  // Optionals are compared, so an unreadable value (nullopt) stays distinct from a delay of zero.
  for (const auto& c : cases) EXPECT_EQ(retryAfterDelay(c.value, now), c.delay) << c.value;
}

// The base is 1000 ms doubled per retry and capped at 60000; jitter then adds up to half of it, so
// retry 3 at full jitter gives 4000 + 2000 = 6000. Retry-After wins only when longer: at retry 4,
// one second loses to 8000. Retry 1000 and seconds::max() guard the arithmetic: neither the
// doubling nor the conversion to milliseconds may overflow before its limit is applied.
TEST(RetryRule, PausesGrowWithJitterAndHonourRetryAfterUpToALimit) {
  const struct {
    const char* what;
    int retry;
    std::optional<seconds> retryAfter;
    double jitter;
    std::optional<milliseconds> pause;
  } cases[] = {
      {"the first", 1, std::nullopt, 0.0, milliseconds(1000)},
      {"the second", 2, std::nullopt, 0.0, milliseconds(2000)},
      {"the third", 3, std::nullopt, 0.0, milliseconds(4000)},
      {"a full jitter adds half", 3, std::nullopt, 1.0, milliseconds(6000)},
      {"growth stops at a minute", 20, std::nullopt, 0.0, milliseconds(60000)},
      {"and so does its jitter", 1000, std::nullopt, 1.0, milliseconds(90000)},
      {"Retry-After longer than the growth", 1, seconds(5), 0.0, milliseconds(5000)},
      {"Retry-After shorter than the growth", 4, seconds(1), 0.0, milliseconds(8000)},
      {"Retry-After at the limit", 1, seconds(600), 0.0, milliseconds(600000)},
      {"Retry-After beyond the limit ends the retries", 1, seconds(601), 0.0, std::nullopt},
      {"an enormous Retry-After", 1, seconds::max(), 0.0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(retryPause(c.retry, c.retryAfter, c.jitter), c.pause) << c.what;
}

}  // namespace
}  // namespace diskferry
