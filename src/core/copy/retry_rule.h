#pragma once

#include <QDateTime>
#include <chrono>
#include <functional>
#include <optional>
#include <string_view>

namespace diskferry {

class HttpError;
class RunControl;

// Whether a failed request of a copy run may pass when it is tried again: the service was busy or
// failing (429, a 5xx status), its host could not be reached (a name that did not resolve, a refused
// connect), the connection broke (reset, closed by the service where more was due, a time-out) or the
// service answered before the request had gone out whole. A refusal (any other 4xx), a TLS problem, a
// local file that cannot be read and the user's Stop never pass by trying again.
bool worthRetrying(const HttpError& error);

// A Retry-After value as the wait it asks for from now: delta-seconds, or an HTTP-date (a date in
// the past asks for none). Nothing for a value that is neither.
std::optional<std::chrono::seconds> retryAfterDelay(std::string_view value, const QDateTime& now);

// The longest pause before a retry; a Retry-After asking for more ends the item's retries instead,
// so the run neither comes back early nor waits on the service's word for ever.
inline constexpr std::chrono::minutes kLongestRetryPause(10);

// The pause before retry number `retry` (1 for the first): one second, doubled for each further
// retry up to a minute, plus up to half as much again by jitter (from 0 up to 1), and never shorter
// than what Retry-After asks. Nothing when Retry-After asks for more than kLongestRetryPause.
std::optional<std::chrono::milliseconds> retryPause(int retry, std::optional<std::chrono::seconds> retryAfter,
                                                    double jitter);

// The retry gate of every request of a copy run. After `tried` retries of a request that failed with
// failure: true once the pause before the next one has passed (control.wait: Pause holds it, Stop
// ends it), false when there is to be none: `retries` used up, no failure of the request itself, one
// that would not pass by trying again, or a Stop.
// pausing, when given, is told the pause as it begins.
using Pausing = std::function<void(std::chrono::milliseconds)>;
bool retryAfterPause(int tried, int retries, const std::optional<HttpError>& failure, RunControl& control,
                     const Pausing& pausing = {});
// The same gate after a failure that may always pass by trying again, with nothing the service asked
// of the pause: a file sent that the disk did not hold as it was sent.
bool retryAfterPause(int tried, int retries, RunControl& control, const Pausing& pausing = {});

}  // namespace diskferry
