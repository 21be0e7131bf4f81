#pragma once

#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <array>
#include <compare>
#include <cstdint>
#include <map>
#include <optional>

#include "copy/file_digest.h"

namespace diskferry {

// What tells a local file's bytes apart without reading them: the file itself (device and inode) and
// what any write to it changes (its size, its modification time and its change time, which no one can
// set back, to the nanosecond).
struct FileKey {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modifiedNs = 0;
  std::int64_t changedNs = 0;
  auto operator<=>(const FileKey&) const = default;
};

// The key of a regular file, by its status alone (the file is not opened); nothing for anything else.
std::optional<FileKey> regularFileKey(const QString& path);
// The key of an open file.
std::optional<FileKey> openFileKey(int fd);

// The SHA-256 of local files the runs have read or sent, by their key, kept between runs in one file
// (by default $XDG_CACHE_HOME/diskferry/digests), so that comparing an unchanged file costs its
// status only. The file is written whole and renamed over the old one, so a crash leaves the old one
// or the new one; one that cannot be read (cut short, written by something else) is not trusted at all
// and is written anew. At most kMostEntries are kept: those the last run asked for or stored first.
class DigestCache {
 public:
  static constexpr std::size_t kMostEntries = 250'000;
  // Its lines are some 110 bytes: a larger file is no cache of this program's.
  static constexpr qint64 kMostBytes = 64LL << 20;
  // How long ago a file must have last changed for its digest to be kept: longer than the coarsest
  // time stamps of the file systems a list may name.
  static constexpr std::int64_t kSettledNs = 2'000'000'000;

  // Reads the cache file; a missing one is an empty cache. One that is not the user's own (see
  // config/own_file.h) is neither read nor written.
  explicit DigestCache(QString path);

  // Why the cache file was not taken (empty when it was, or there was none).
  const QString& problem() const { return m_problem; }
  // For a run that changes nothing (a dry run): a cache file that was there and could not be read is
  // left as it is, for a run that copies to replace; one that was read (or a new one) still keeps what
  // is stored.
  void leaveUnreadFile();
  // The lowercase hex SHA-256 of the file with this key, when known.
  std::optional<QByteArray> find(const FileKey& key);
  // Keeps the digest of a file read whole under the key it had before and after; not for a file
  // changed in the last kSettledNs.
  void store(const FileKey& key, const QByteArray& sha256Hex);
  // Writes the cache when it has changed, the user's alone (0600, in a 0700 folder it makes); false
  // when it could not be written.
  bool save();

  // $XDG_CACHE_HOME/diskferry/digests.
  static QString defaultPath();

 private:
  struct Entry {
    std::array<unsigned char, 32> sha256{};
    bool used = false;
  };

  QString m_path;
  QString m_problem;
  std::map<FileKey, Entry> m_entries;
  bool m_changed = false;
  bool m_refused = false;       // not the user's own: not written either
  QString m_unread;             // why a cache file that was there could not be read
  bool m_leaveAsFound = false;  // such a file is not written
};

// A file hashed as an upload reads it, from its start and in order, so that a file sent is known to the
// cache afterwards without being read again. A seek to the start hashes anew; one elsewhere leaves it
// without a digest.
class DigestingFile final : public QFile {
 public:
  bool seek(qint64 offset) override;
  // The lowercase hex SHA-256, once every byte has been read in order; otherwise nothing.
  std::optional<QByteArray> digest();

 protected:
  qint64 readData(char* data, qint64 maxSize) override;

 private:
  Sha256 m_hash;
  QByteArray m_sum;  // once every byte has been read and the sum taken
  qint64 m_hashed = 0;
  bool m_broken = false;
};

}  // namespace diskferry
