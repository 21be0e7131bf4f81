// The settings file as the program writes one value back into it, from any text a user may have put
// there and any value a service may hand out: writing it again changes nothing more, and every line
// but the key's own stays, in its order.

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "config/settings_writer.h"

namespace {

// The lines of a text without their ends, but those that set refresh_token in [oauth], by a reading of
// the file written apart from the writer's own.
QList<QByteArray> otherLines(const QByteArray& text) {
  QList<QByteArray> kept;
  QByteArray section;
  for (QByteArray line : text.split('\n')) {
    if (line.endsWith('\r')) line.chop(1);
    const QByteArray bare = line.trimmed();
    if (bare.startsWith('[') && bare.contains(']')) section = bare.mid(1, bare.indexOf(']') - 1).trimmed();
    const bool setting = !bare.startsWith(';') && !bare.startsWith('#') && bare.contains('=') &&
                         !(bare.startsWith('[') && bare.contains(']'));
    if (section == "oauth" && setting && bare.left(bare.indexOf('=')).trimmed() == "refresh_token") continue;
    kept << line;
  }
  while (!kept.isEmpty() && kept.last().isEmpty()) kept.removeLast();
  return kept;
}

// Whether every line of part is in whole, in order.
bool inOrder(const QList<QByteArray>& part, const QList<QByteArray>& whole) {
  qsizetype at = 0;
  for (const QByteArray& line : part) {
    while (at < whole.size() && whole[at] != line) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
  const qsizetype split = input.indexOf('\0');
  const QString value = QString::fromUtf8(split < 0 ? QByteArray() : input.left(split));
  const QByteArray text = split < 0 ? input : input.mid(split + 1);
  const QString section = QStringLiteral("oauth");
  const QString key = QStringLiteral("refresh_token");
  const QByteArray once = diskferry::withIniValue(text, section, key, value);
  if (diskferry::withIniValue(once, section, key, value) != once) std::abort();
  if (!inOrder(otherLines(text), otherLines(once))) std::abort();
  return 0;
}
