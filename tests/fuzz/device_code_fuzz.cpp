// The device flow's code answer. Whatever the service sends, a code taken holds only what may go into
// a form and onto a terminal, and numbers within their bounds.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/device_code.h"

namespace {

bool visibleAscii(const QString& text) {
  return !text.isEmpty() &&
         std::all_of(text.cbegin(), text.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7F; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray body(reinterpret_cast<const char*>(data), qsizetype(size));
  QString problem;
  const std::optional<diskferry::DeviceCode> code = diskferry::readDeviceCodeAnswer(body, problem);
  if (!code) {
    if (problem.isEmpty()) std::abort();
    return 0;
  }
  if (!visibleAscii(code->deviceCode) || !visibleAscii(code->userCode) || !visibleAscii(code->verificationUrl) ||
      code->userCode.size() > 64 || code->deviceCode.size() > 1024)
    std::abort();
  if (code->interval.count() < 1 || code->interval > diskferry::kMostPollInterval || code->expiresIn.count() < 1 ||
      code->expiresIn > diskferry::kMostCodeLifetime)
    std::abort();
  return 0;
}
