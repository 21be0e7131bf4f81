// The path encoder. The input is a text as UTF-16 units (little-endian pairs, lone surrogates and
// all). Property: the escapes, decoded as UTF-8, give the text back, a lone surrogate as U+FFFD.

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "disk/disk_requests.h"

namespace {

bool upperHex(QChar c) { return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F'); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  QString text;
  for (std::size_t i = 0; i + 1 < size; i += 2) text.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));

  const QString encoded = diskferry::encodePath(text);
  for (qsizetype i = 0; i < encoded.size(); ++i) {
    const QChar c = encoded.at(i);
    if (c.unicode() < 0x21 || c.unicode() > 0x7E) std::abort();
    if (c == u'%' && (i + 2 >= encoded.size() || !upperHex(encoded.at(i + 1)) || !upperHex(encoded.at(i + 2))))
      std::abort();
  }

  QString expected;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
      expected.append(c).append(text.at(++i));
    } else {
      expected.append(c.isSurrogate() ? QChar(QChar::ReplacementCharacter) : c);
    }
  }
  // A leading EF BB BF is the name's own U+FEFF here, not a mark to drop.
  QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  const QString decoded = utf8(QByteArray::fromPercentEncoding(encoded.toLatin1()));
  if (utf8.hasError() || decoded != expected) std::abort();
  return 0;
}
