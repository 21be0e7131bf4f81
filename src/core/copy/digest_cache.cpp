#include "copy/digest_cache.h"

#include <sys/stat.h>

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
#include <utility>

#include "config/own_file.h"
#include "shell/said.h"

namespace diskferry {

namespace {

constexpr char kHeader[] = "diskferry digests 1";

std::optional<FileKey> keyOf(const struct stat& status) {
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  const auto ns = [](const timespec& t) { return std::int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec; };
  return FileKey{std::uint64_t(status.st_dev), std::uint64_t(status.st_ino), std::int64_t(status.st_size),
                 ns(status.st_mtim), ns(status.st_ctim)};
}

// One line: device inode size modified changed sha256, the numbers in decimal, the digest in hex.
std::optional<std::pair<FileKey, std::array<unsigned char, 32>>> readLine(const QByteArray& line) {
  const QList<QByteArray> fields = line.split(' ');
  if (fields.size() != 6 || fields[5].size() != 64) return std::nullopt;
  bool ok[5] = {};
  const FileKey key{fields[0].toULongLong(&ok[0]), fields[1].toULongLong(&ok[1]), fields[2].toLongLong(&ok[2]),
                    fields[3].toLongLong(&ok[3]), fields[4].toLongLong(&ok[4])};
  for (const bool read : ok)
    if (!read) return std::nullopt;
  const QByteArray bytes = QByteArray::fromHex(fields[5]);
  if (bytes.size() != 32 || bytes.toHex() != fields[5]) return std::nullopt;
  std::array<unsigned char, 32> sha256{};
  std::copy(bytes.begin(), bytes.end(), sha256.begin());
  return std::pair{key, sha256};
}

}  // namespace

std::optional<FileKey> regularFileKey(const QString& path) {
  struct stat status {};
  if (::stat(QFile::encodeName(path).constData(), &status) != 0) return std::nullopt;
  return keyOf(status);
}

std::optional<FileKey> openFileKey(int fd) {
  struct stat status {};
  if (::fstat(fd, &status) != 0) return std::nullopt;
  return keyOf(status);
}

DigestCache::DigestCache(QString path) : m_path(std::move(path)) {
  // A cache anyone else may have written could make a run skip a file whose remote copy differs.
  QString refusal;
  const int fd = openOwnFile(m_path, kMostBytes, refusal);
  if (!refusal.isEmpty()) {
    m_problem = Said::tr("Кэш контрольных сумм %1 не используется: %2").arg(m_path, refusal);
    m_refused = true;
    return;
  }
  if (fd < 0) return;
  QFile file;
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return;
  const auto unread = [this](const QString& why) {
    m_unread = why;
    m_problem = Said::tr("Кэш контрольных сумм %1 не прочитан: %2; он будет записан заново").arg(m_path, why);
    m_entries.clear();
    m_changed = true;
  };
  if (file.readLine().trimmed() != kHeader) {
    unread(Said::tr("это не файл кэша"));
    return;
  }
  for (qint64 number = 2; !file.atEnd(); ++number) {
    const QByteArray line = file.readLine();
    const auto entry = line.endsWith('\n') ? readLine(line.chopped(1)) : std::nullopt;
    if (!entry || m_entries.size() >= kMostEntries) {
      unread(Said::tr("строка %1 повреждена").arg(number));
      return;
    }
    m_entries.insert_or_assign(entry->first, Entry{entry->second, false});
  }
}

void DigestCache::leaveUnreadFile() {
  if (m_unread.isEmpty()) return;
  m_leaveAsFound = true;
  m_problem =
      Said::tr("Кэш контрольных сумм %1 не прочитан: %2; пробный запуск его не меняет").arg(m_path, m_unread);
}

std::optional<QByteArray> DigestCache::find(const FileKey& key) {
  const auto it = m_entries.find(key);
  if (it == m_entries.end()) return std::nullopt;
  it->second.used = true;
  return QByteArray(reinterpret_cast<const char*>(it->second.sha256.data()), 32).toHex();
}

void DigestCache::store(const FileKey& key, const QByteArray& sha256Hex) {
  // A file's times move in the file system's ticks: one written again within the tick of its last
  // change keeps its key with other bytes. A digest is kept only for a file last changed longer ago
  // than any tick, so that such a write cannot have followed the reading unseen.
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
  if (std::max(key.modifiedNs, key.changedNs) > now - kSettledNs) return;
  const QByteArray bytes = QByteArray::fromHex(sha256Hex);
  if (bytes.size() != 32) return;
  Entry entry;
  std::copy(bytes.begin(), bytes.end(), entry.sha256.begin());
  entry.used = true;
  m_entries.insert_or_assign(key, entry);
  m_changed = true;
}

bool DigestCache::save() {
  // A cache that is not the user's own is neither read nor written; its line has said so.
  if (!m_changed || m_refused || m_leaveAsFound) return true;
  OwnFileWriter file(m_path);
  QString problem;
  if (!file.open(problem)) return false;
  QByteArray text = QByteArray(kHeader) + '\n';
  std::size_t written = 0;
  // What this run asked for or stored goes first; the rest while there is room.
  for (const bool used : {true, false}) {
    for (const auto& [key, entry] : m_entries) {
      if (entry.used != used || written == kMostEntries) continue;
      text += QByteArray::number(quint64(key.device)) + ' ' + QByteArray::number(quint64(key.inode)) + ' ' +
              QByteArray::number(qint64(key.size)) + ' ' + QByteArray::number(qint64(key.modifiedNs)) + ' ' +
              QByteArray::number(qint64(key.changedNs)) + ' ' +
              QByteArray(reinterpret_cast<const char*>(entry.sha256.data()), 32).toHex() + '\n';
      ++written;
      if (text.size() > (1 << 20)) {
        if (!file.write(text)) return false;
        text.clear();
      }
    }
  }
  if (!file.write(text) || !file.commit(problem)) return false;
  m_changed = false;
  return true;
}

QString DigestCache::defaultPath() {
  return QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/diskferry/digests");
}

bool DigestingFile::seek(qint64 offset) {
  // A request sent again reads its body again from the start.
  if (offset == 0) {
    m_hash.reset();
    m_sum.clear();
    m_hashed = 0;
    m_broken = false;
  } else if (offset != m_hashed) {
    m_broken = true;
  }
  return QFile::seek(offset);
}

std::optional<QByteArray> DigestingFile::digest() {
  if (m_broken || m_hashed != size()) return std::nullopt;
  if (m_sum.isEmpty()) m_sum = m_hash.hex();
  return m_sum;
}

qint64 DigestingFile::readData(char* data, qint64 maxSize) {
  const qint64 read = QFile::readData(data, maxSize);
  if (read > 0) {
    m_hash.add(data, read);
    m_hashed += read;
  }
  return read;
}

}  // namespace diskferry
