/*
 * Finds uploads from different local files that meet at one remote path, comparing device and
 * inode rather than names, and words the refusal.
 */
#include "copy/remote_claims.h"

#include <sys/stat.h>

#include <QFile>
#include <QHash>

namespace diskferry {

std::optional<int> RemoteClaims::claim(int index, const QString& remotePath, const QString& localPath) {
  struct stat status {};
  if (::stat(QFile::encodeName(localPath).constData(), &status) != 0) return std::nullopt;
  const std::size_t key = qHash(remotePath, 0x6469736b66657272);
  // An existing claim stays as it is: a third line is measured against the first, not the second.
  const auto [it, claimed] = m_claims.try_emplace(key, Claim{index, status.st_dev, status.st_ino});
  if (claimed || (it->second.device == status.st_dev && it->second.inode == status.st_ino)) return std::nullopt;
  return it->second.index;
}

QString claimedByEarlierLine(const QString& remotePath, int earlierIndex, const QString& earlierLine) {
  return QStringLiteral("\"%1\" is already the upload of line %2, \"%3\", another file; nothing was sent.")
      .arg(remotePath)
      .arg(earlierIndex + 1)
      .arg(earlierLine);
}

}  // namespace diskferry
