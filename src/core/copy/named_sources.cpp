#include "copy/named_sources.h"
#include "shell/said.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diskferry {

namespace {

// A pattern of --exclude as the bytes the names on the disk are.
struct Exclusion {
  std::string glob;
  bool byPath = false;      // matched against the path below the named folder, not a name
  bool foldersOnly = false;
};

Exclusion exclusionOf(const QString& pattern) {
  Exclusion exclusion;
  QString text = pattern;
  exclusion.foldersOnly = text.endsWith(u'/');
  while (text.endsWith(u'/')) text.chop(1);
  while (text.startsWith(u'/')) text.remove(0, 1);
  exclusion.byPath = pattern.contains(u'/') && text.contains(u'/');
  // "/name" names a folder's own child: a path of one level.
  if (!exclusion.byPath && pattern.startsWith(u'/')) exclusion.byPath = true;
  exclusion.glob = QFile::encodeName(text).toStdString();
  return exclusion;
}

bool matches(const std::vector<Exclusion>& exclusions, const std::string& name, const std::string& pathBelow,
             bool isFolder) {
  return std::any_of(exclusions.begin(), exclusions.end(), [&](const Exclusion& exclusion) {
    if (exclusion.foldersOnly && !isFolder) return false;
    const std::string& text = exclusion.byPath ? pathBelow : name;
    return ::fnmatch(exclusion.glob.c_str(), text.c_str(), FNM_PATHNAME) == 0;
  });
}

// One entry of a folder; a folder's key ends in "/" so that sorting the keys sorts the paths below
// the named folder byte by byte ("a-b" before "a/x").
struct Entry {
  enum class Kind { File, Folder, Special, FolderLink };
  std::size_t at = 0;  // of its key in the folder's arena
  std::size_t size = 0;
  Kind kind = Kind::File;
};

class Walk {
 public:
  Walk(const WalkOptions& options, const WalkNote& note) : m_options(options), m_note(note) {
    for (const QString& pattern : options.excludes) m_exclusions.push_back(exclusionOf(pattern));
  }

  void source(const QString& named) {
    const QByteArray path = QFile::encodeName(named);
    struct stat info {};
    // A named link is followed: the user named what it points to.
    if (::stat(path.constData(), &info) != 0 || !S_ISDIR(info.st_mode)) {
      file(named);
      return;
    }
    // The folder's text with no "/" at its end (the root's is "/"): its files are "TEXT/below".
    QString folder = named;
    while (folder.size() > 1 && folder.endsWith(u'/')) folder.chop(1);
    const QString prefix = folder == QLatin1String("/") ? folder : folder + u'/';
    const qsizetype cut = folder.lastIndexOf(u'/');
    const QString name = folder.mid(cut + 1);
    // A folder with a name of its own is mapped from its name on; ".", ".." and "/" put its files
    // straight under the destination.
    const bool nameless = name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..");
    m_list.mapFrom(nameless ? prefix.size() : cut + 1);
    m_chain.clear();
    folderBelow(prefix, std::string(), info);
  }

  UploadList take() { return m_list.take(); }

 private:
  void file(const QString& named) {
    const QString name = named.mid(named.lastIndexOf(u'/') + 1);
    const std::string bytes = QFile::encodeName(name).toStdString();
    if (matches(m_exclusions, bytes, bytes, false)) return;
    // "notes.txt/" names no file: mapped as it stands, its line fails in its turn.
    m_list.mapFrom(name.isEmpty() ? 0 : named.size() - name.size());
    m_list.add(named);
  }

  // The files of the folder at prefix (its text with its "/"), below the named folder by below.
  void folderBelow(const QString& prefix, const std::string& below, const struct stat& info) {
    const auto identity = std::make_pair(info.st_dev, info.st_ino);
    if (m_chain.count(identity) != 0) {
      m_note(Said::tr("Ссылка ведёт в папку, внутри которой лежит, и не пройдена: %1").arg(prefix.chopped(1)),
             false);
      return;
    }
    std::string arena;
    std::vector<Entry> entries;
    if (const int error = readFolder(prefix, arena, entries); error != 0) {
      m_note(Said::tr("Папка не прочитана: %1: %2").arg(prefix, QString::fromLocal8Bit(std::strerror(error))),
             true);
      return;
    }
    std::sort(entries.begin(), entries.end(), [&arena](const Entry& a, const Entry& b) {
      return std::string_view(arena).substr(a.at, a.size) < std::string_view(arena).substr(b.at, b.size);
    });
    m_chain.insert(identity);
    for (const Entry& entry : entries) {
      const bool folder = entry.kind == Entry::Kind::Folder;
      const std::string name = arena.substr(entry.at, entry.size - (folder ? 1 : 0));
      const std::string path = below.empty() ? name : below + '/' + name;
      if (matches(m_exclusions, name, path, folder || entry.kind == Entry::Kind::FolderLink)) continue;
      const QString text = prefix + QFile::decodeName(QByteArray::fromStdString(name));
      if (entry.kind == Entry::Kind::Special) {
        m_note(Said::tr("Пропущен, не обычный файл: %1").arg(text), false);
        continue;
      }
      if (entry.kind == Entry::Kind::FolderLink) {
        m_note(Said::tr("Ссылка на папку пропущена (пройти: --follow-links): %1").arg(text), false);
        continue;
      }
      if (!folder) {
        m_list.add(text);
        continue;
      }
      struct stat sub {};
      if (::stat(QFile::encodeName(text).constData(), &sub) != 0 || !S_ISDIR(sub.st_mode)) continue;
      folderBelow(text + u'/', path, sub);
    }
    m_chain.erase(identity);
  }

  // The entries of a folder, each key after the other in arena; 0 or the system's error number. A
  // link to a folder is a folder only with followLinks.
  int readFolder(const QString& prefix, std::string& arena, std::vector<Entry>& entries) {
    const QByteArray path = QFile::encodeName(prefix);
    DIR* dir = ::opendir(path.constData());
    if (dir == nullptr) return errno;
    const int fd = ::dirfd(dir);
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      const std::string_view name(entry->d_name);
      if (name == "." || name == "..") continue;
      unsigned char type = entry->d_type;
      struct stat info {};
      if (type == DT_UNKNOWN) {
        type = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 ? DT_REG
               : S_ISLNK(info.st_mode)                                     ? DT_LNK
               : S_ISDIR(info.st_mode)                                     ? DT_DIR
               : S_ISREG(info.st_mode)                                     ? DT_REG
                                                                           : DT_FIFO;
      }
      if (type == DT_LNK) {
        // A link counts as what it points to; one that points nowhere is a file whose line fails.
        type = ::fstatat(fd, entry->d_name, &info, 0) != 0 || S_ISREG(info.st_mode) ? DT_REG
               : !S_ISDIR(info.st_mode)                                             ? DT_FIFO
               : m_options.followLinks                                              ? DT_DIR
                                                                                    : DT_LNK;
      }
      const Entry::Kind kind = type == DT_REG   ? Entry::Kind::File
                               : type == DT_DIR ? Entry::Kind::Folder
                               : type == DT_LNK ? Entry::Kind::FolderLink
                                                : Entry::Kind::Special;
      const bool folder = kind == Entry::Kind::Folder;
      entries.push_back({arena.size(), name.size() + (folder ? 1 : 0), kind});
      arena += name;
      if (folder) arena += '/';
    }
    const int error = errno;
    ::closedir(dir);
    return error;
  }

  const WalkOptions& m_options;
  const WalkNote& m_note;
  std::vector<Exclusion> m_exclusions;
  ListBuilder m_list;
  // The folders being gone through, from the named one down: a link back to one of them is a loop.
  std::set<std::pair<dev_t, ino_t>> m_chain;
};

}  // namespace

UploadList listNamedSources(const QStringList& sources, const WalkOptions& options, const WalkNote& note) {
  Walk walk(options, note);
  for (const QString& source : sources) walk.source(source);
  return walk.take();
}

bool excludedBy(const QString& pattern, const QString& name, const QString& pathBelow, bool isFolder) {
  return matches({exclusionOf(pattern)}, QFile::encodeName(name).toStdString(),
                 QFile::encodeName(pathBelow).toStdString(), isFolder);
}

}  // namespace diskferry
