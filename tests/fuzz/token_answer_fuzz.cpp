// The token-answer reader. The first byte chooses the answer's media type, the rest is its body.

#include <QByteArray>
#include <QString>
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "auth/oauth2_authenticator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kTypes[] = {"application/json", "application/json; charset=utf-8",
                                       "text/plain",       "text/html;charset=UTF-8",
                                       "application/xml",  ""};
  const QString type = QString::fromLatin1(kTypes[data[0] % std::size(kTypes)]);
  const QByteArray body(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));
  const diskferry::TokenAnswer answer = diskferry::readTokenAnswer(type, body);
  // A token taken goes into a header line: visible ASCII and the blank only, and of a sane length.
  if (answer.accessToken && (answer.accessToken->size() > 4096 ||
                             std::any_of(answer.accessToken->cbegin(), answer.accessToken->cend(),
                                         [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E; })))
    std::abort();
  return 0;
}
