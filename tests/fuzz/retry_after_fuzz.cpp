// The Retry-After reader, and the pause it leads to: whatever the service sends, the pause is nothing
// (the retries end) or between the first pause and the longest one.

#include <QDateTime>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "copy/retry_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-17T10:00:00Z"), Qt::ISODate);
  const std::string_view value(reinterpret_cast<const char*>(data), size);
  const std::optional<std::chrono::seconds> delay = diskferry::retryAfterDelay(value, now);
  if (delay && delay->count() < 0) std::abort();
  for (const int retry : {1, 7, 1000}) {
    const auto pause = diskferry::retryPause(retry, delay, 0.5);
    if (pause && (*pause < std::chrono::milliseconds(1000) || *pause > diskferry::kLongestRetryPause)) std::abort();
  }
  return 0;
}
