// The upload list from its bytes to the remote directory of each line: decoding, line cutting and
// path mapping. The first byte chooses the code page and the path style, the rest is the file.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include "copy/list_file.h"
#include "copy/path_mapping.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kCodePages[] = {"", "UTF-8", "WINDOWS-1251", "CP1252", "UTF-16LE", "KOI8-R"};
  const QString codePage = QString::fromLatin1(kCodePages[(data[0] >> 1) % std::size(kCodePages)]);
  const diskferry::PathStyle style = data[0] & 1 ? diskferry::PathStyle::Windows : diskferry::PathStyle::Posix;
  const QByteArray bytes(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1));

  QString text;
  if (!diskferry::decodeListText(bytes, codePage, text)) std::abort();
  const diskferry::UploadList lines = diskferry::splitListLines(text);
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const QString line = lines.at(i);
    if (line.contains(u'\r') || line.contains(u'\n') || line.contains(QChar(u'\0'))) std::abort();
    const diskferry::ListLineParts parts = diskferry::cutListLine(line, style);
    if (parts.localDirectory + parts.fileName != line) std::abort();
    const QString remote = diskferry::remoteDirectoryText(QStringLiteral("A/B/"), parts.localDirectory, style);
    if (!remote.startsWith(QLatin1String("A/B/"))) std::abort();
    if (!diskferry::remoteDirectoryText(QString(), parts.localDirectory, style).startsWith(u'/')) std::abort();
  }
  return 0;
}
