#include "copy/retry_rule.h"

#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <charconv>

#include "http/transport_failure.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

constexpr std::chrono::milliseconds kFirstPause(1000);
constexpr std::chrono::milliseconds kLongestGrowth(60000);

bool brokenConnection(long osErrno) { return osErrno == ECONNRESET || osErrno == EPIPE || osErrno == ETIMEDOUT; }

}  // namespace

bool worthRetrying(const HttpError& error) {
  const TransportFailure& failure = error.failure();
  // The network or the service may be back by the next attempt.
  if (hostUnreachable(failure)) return true;
  switch (failure.code) {
    case CURLE_HTTP_RETURNED_ERROR:
      return error.status() == 429 || (error.status() >= 500 && error.status() <= 599);
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
      return true;
    // An answer of the service's that came before the request had gone out whole; one it sends
    // malformed, when it is read in its turn, would come again the same way.
    case CURLE_WEIRD_SERVER_REPLY:
      return failure.stage == TransferStage::Send;
    case CURLE_SEND_ERROR:
      return failure.osErrno == 0 || brokenConnection(failure.osErrno);
    case CURLE_RECV_ERROR:
      // Without an error number while connecting it is the TLS handshake that failed.
      if (failure.osErrno == 0) return failure.stage != TransferStage::Connect;
      return brokenConnection(failure.osErrno);
    default:
      return false;
  }
}

std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, const QDateTime& now) {
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string_view::npos) {
    long long seconds = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
    // A number too large to hold is a wait longer than any pause.
    if (error == std::errc::result_out_of_range) return std::chrono::seconds::max();
    if (error != std::errc() || end != value.data() + value.size()) return std::nullopt;
    return std::chrono::seconds(seconds);
  }
  // "Sun, 06 Nov 1994 08:49:37 GMT", the form HTTP dates are sent in: RFC 2822's, with the zone
  // named rather than given as an offset.
  QString date = QString::fromLatin1(value.data(), qsizetype(value.size()));
  if (date.endsWith(QLatin1String(" GMT"))) date = date.chopped(3) + QLatin1String("+0000");
  const QDateTime when = QDateTime::fromString(date, Qt::RFC2822Date);
  if (!when.isValid()) return std::nullopt;
  return std::chrono::seconds(std::max<qint64>(now.secsTo(when), 0));
}

std::optional<std::chrono::milliseconds> retryPause(int retry, std::optional<std::chrono::seconds> retryAfter,
                                                    double jitter) {
  if (retryAfter && *retryAfter > kLongestRetryPause) return std::nullopt;
  std::chrono::milliseconds grown = kFirstPause;
  for (int i = 1; i < retry && grown < kLongestGrowth; ++i) grown *= 2;
  grown = std::min(grown, kLongestGrowth);
  std::chrono::milliseconds pause = grown + std::chrono::milliseconds(static_cast<long long>(
                                                static_cast<double>(grown.count()) / 2 * std::clamp(jitter, 0.0, 1.0)));
  if (retryAfter) pause = std::max<std::chrono::milliseconds>(pause, *retryAfter);
  return pause;
}

namespace {

bool pauseBeforeRetry(int tried, std::optional<std::chrono::seconds> retryAfter, RunControl& control,
                      const Pausing& pausing) {
  const std::optional<std::chrono::milliseconds> pause =
      retryPause(tried + 1, retryAfter, QRandomGenerator::global()->generateDouble());
  if (pause && pausing) pausing(*pause);
  return pause && control.wait(*pause);
}

}  // namespace

bool retryAfterPause(int tried, int retries, const std::optional<HttpError>& failure, RunControl& control,
                     const Pausing& pausing) {
  if (tried >= retries || !failure || !worthRetrying(*failure) || control.stopped()) return false;
  return pauseBeforeRetry(tried, retryAfterDelay(failure->retryAfter(), QDateTime::currentDateTimeUtc()), control,
                          pausing);
}

bool retryAfterPause(int tried, int retries, RunControl& control, const Pausing& pausing) {
  return tried < retries && !control.stopped() && pauseBeforeRetry(tried, std::nullopt, control, pausing);
}

}  // namespace diskferry
