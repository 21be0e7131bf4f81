#include "copy/list_file.h"

#include <iconv.h>

#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <type_traits>

namespace diskferry {

namespace {

struct IconvCloser {
  void operator()(iconv_t cd) const { iconv_close(cd); }
};
using IconvHandle = std::unique_ptr<std::remove_pointer_t<iconv_t>, IconvCloser>;

// The size of one code unit of an encoding: what is skipped over when a unit cannot be decoded,
// so that a damaged UTF-16 text stays aligned on its units.
std::size_t codeUnitSize(const std::string& encoding) {
  const QString name = QString::fromStdString(encoding).toUpper();
  if (name.startsWith(QLatin1String("UTF-16")) || name.startsWith(QLatin1String("UCS-2"))) return 2;
  if (name.startsWith(QLatin1String("UTF-32")) || name.startsWith(QLatin1String("UCS-4"))) return 4;
  return 1;
}

bool decodeWith(const std::string& encoding, const char* data, std::size_t size, QString& text) {
  // UTF-32 in host order: one output unit per character, so a replacement is one unit too.
  const char* target = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? "UTF-32LE" : "UTF-32BE";
  IconvHandle cd(iconv_open(target, encoding.c_str()));
  if (cd.get() == reinterpret_cast<iconv_t>(-1)) {
    cd.release();
    return false;
  }
  const std::size_t unit = codeUnitSize(encoding);

  std::u32string decoded;
  char* in = const_cast<char*>(data);
  std::size_t inLeft = size;
  char32_t buffer[4096];
  while (inLeft > 0) {
    char* out = reinterpret_cast<char*>(buffer);
    std::size_t outLeft = sizeof buffer;
    const std::size_t rc = iconv(cd.get(), &in, &inLeft, &out, &outLeft);
    const int error = errno;
    decoded.append(buffer, (sizeof buffer - outLeft) / sizeof(char32_t));
    if (rc != static_cast<std::size_t>(-1)) continue;
    if (error == E2BIG) continue;
    // EILSEQ: a unit that is not valid here; EINVAL: the text ends inside a sequence.
    decoded.push_back(U'\uFFFD');
    const std::size_t skip = error == EILSEQ ? std::min(unit, inLeft) : inLeft;
    in += skip;
    inLeft -= skip;
    iconv(cd.get(), nullptr, nullptr, nullptr, nullptr);
  }
  text = QString::fromUcs4(decoded.data(), static_cast<qsizetype>(decoded.size()));
  return true;
}

}  // namespace

bool decodeListText(const QByteArray& bytes, const QString& codePage, QString& text) {
  const auto starts = [&bytes](const char* mark) { return bytes.startsWith(QByteArray(mark)); };
  if (starts("\xEF\xBB\xBF")) return decodeWith("UTF-8", bytes.constData() + 3, bytes.size() - 3, text);
  if (starts("\xFF\xFE")) return decodeWith("UTF-16LE", bytes.constData() + 2, bytes.size() - 2, text);
  if (starts("\xFE\xFF")) return decodeWith("UTF-16BE", bytes.constData() + 2, bytes.size() - 2, text);
  const std::string encoding = codePage.isEmpty() ? std::string("UTF-8") : codePage.toStdString();
  return decodeWith(encoding, bytes.constData(), bytes.size(), text);
}

QStringList splitListLines(const QString& text) {
  qsizetype end = text.indexOf(QChar(u'\0'));
  if (end < 0) end = text.size();

  QStringList items;
  qsizetype begin = 0;
  for (qsizetype i = 0; i < end; ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    items.append(text.mid(begin, i - begin));
    if (c == u'\r' && i + 1 < end && text.at(i + 1) == u'\n') ++i;
    begin = i + 1;
  }
  if (begin < end) items.append(text.mid(begin, end - begin));
  return items;
}

int loadListFile(const QString& path, const QString& codePage, QStringList& items) {
  if (!QFileInfo(path).isFile()) return -1;
  // Read-only; the platform has no sharing mode that would keep writers out meanwhile.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return -1;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return -1;
  file.close();

  QString text;
  if (!decodeListText(bytes, codePage, text)) return -1;
  items = splitListLines(text);
  return 0;
}

}  // namespace diskferry
