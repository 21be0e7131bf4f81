/*
 * Builds the texts that name a folder, looks a path up in a list and tidies a typed name, each
 * from its arguments alone; names are joined as given, without escaping.
 */
#include "disk/folder_paths.h"

namespace diskferry {

QString treePath(const QStringList& namesBelowRoot) {
  if (namesBelowRoot.isEmpty()) return QStringLiteral("/");
  return QLatin1Char('/') + namesBelowRoot.join(QLatin1Char('/'));
}

QString childTreePath(const QString& parentTreePath, const QString& childName) {
  if (parentTreePath == QLatin1String("/")) return QLatin1Char('/') + childName;
  return parentTreePath + QLatin1Char('/') + childName;
}

QString destinationText(const QStringList& namesBelowRoot) {
  QString text;
  for (const QString& name : namesBelowRoot) text += name + QLatin1Char('/');
  return text.isEmpty() ? QStringLiteral("/") : text;
}

bool holdsPathIgnoringCase(const QStringList& expandedPaths, const QString& path, const QLocale& locale) {
  const QString folded = locale.toLower(path);
  for (const QString& held : expandedPaths) {
    if (locale.toLower(held) == folded) return true;
  }
  return false;
}

QString cleanFolderName(const QString& typed) {
  QString name = typed;
  // Slashes go before the ends are trimmed, so blanks they shielded are cut too: "/ A b /" becomes
  // " A b " and then "A b". Text of blanks alone ends with first equal to end, which gives an
  // empty name.
  name.remove(QLatin1Char('/'));
  qsizetype first = 0;
  qsizetype end = name.size();
  while (first < end && name.at(first).unicode() < 33) ++first;
  while (end > first && name.at(end - 1).unicode() < 33) --end;
  return name.mid(first, end - first);
}

}  // namespace diskferry
