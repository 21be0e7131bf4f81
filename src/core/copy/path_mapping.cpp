#include "copy/path_mapping.h"

#include <QStringList>
#include <algorithm>

namespace diskferry {

PathStyle hostPathStyle() {
#ifdef _WIN32
  return PathStyle::Windows;
#else
  return PathStyle::Posix;
#endif
}

ListLineParts cutListLine(const QString& line, PathStyle style) {
  qsizetype last = -1;
  if (style == PathStyle::Windows)
    last = std::max(line.lastIndexOf(u'\\'), line.lastIndexOf(u':'));
  else
    last = line.lastIndexOf(u'/');
  return {line.mid(last + 1), line.left(last + 1)};
}

namespace {

// \\?\ followed by a drive letter and ":\"; the letter in either case.
bool startsWithLongDrivePrefix(const QString& directory) {
  if (directory.size() < 7 || !directory.startsWith(QLatin1String("\\\\?\\"))) return false;
  const char16_t letter = directory.at(4).unicode();
  const bool isLetter = (letter >= u'A' && letter <= u'Z') || (letter >= u'a' && letter <= u'z');
  return isLetter && directory.at(5) == u':' && directory.at(6) == u'\\';
}

}  // namespace

QString remoteDirectoryText(const QString& destination, const QString& localDirectory, PathStyle style) {
  QString converted = localDirectory;
  if (style == PathStyle::Windows) {
    if (startsWithLongDrivePrefix(converted)) converted.remove(0, 7);
    converted.replace(u'\\', u'/');
  }
  // A "." or an empty level names no folder of its own ("./a/b.txt" as find writes it, "a//b"): it is
  // dropped, as tar and rsync drop it, and so is the root's "/"; a ".." level stays, to be refused.
  // What follows the last "/" (a Windows drive's "C:") stays as it stands.
  const qsizetype cut = converted.lastIndexOf(u'/') + 1;
  const QString levels = normalRemotePath(converted.left(cut));
  return (destination.isEmpty() ? QStringLiteral("/") : destination) + (levels.isEmpty() ? levels : levels + u'/') +
         converted.mid(cut);
}

bool holdsDotOrEmptyLevel(const QString& remoteDirectory) {
  // As makeFolderChain cuts it: a leading "/" is the root, and what follows the last "/" no level.
  const QStringList parts = remoteDirectory.split(u'/');
  for (qsizetype i = parts.first().isEmpty() ? 1 : 0; i + 1 < parts.size(); ++i) {
    const QString& level = parts.at(i);
    if (level.isEmpty() || level == u"." || level == u"..") return true;
  }
  return false;
}

QString normalRemotePath(const QString& path) {
  QStringList levels = path.split(u'/');
  levels.removeIf([](const QString& level) { return level.isEmpty() || level == u"."; });
  return levels.join(u'/');
}

QString makeFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage,
                        const ListFolderRequest& listFolder, const CreateFolderRequest& createFolder) {
  // n slashes give n + 1 parts; the last one, after the final "/", is never a level.
  const QStringList parts = remoteDirectory.split(u'/');
  const qsizetype first = parts.first().isEmpty() ? 1 : 0;
  const qsizetype last = parts.size() - 2;

  QString levelPath;
  QString responseText;
  for (qsizetype i = first; i <= last; ++i) {
    QString parentPath = levelPath;
    levelPath = levelPath.isEmpty() ? parts.at(i) : levelPath + u'/' + parts.at(i);
    // The listing only tells whether the level exists; its body is not read.
    if (listFolder(levelPath, responseText) == 200) continue;
    if (parentPath.isEmpty()) parentPath = QStringLiteral("/");
    if (createFolder(parentPath, parts.at(i), responseText) == 200) continue;
    errorMessage = responseText;
    return {};
  }
  errorMessage.clear();
  return levelPath + u'/' + fileName;
}

}  // namespace diskferry
