#pragma once

#include <sys/types.h>

#include <QString>
#include <optional>
#include <unordered_map>

namespace diskferry {

// The remote file each list line's upload goes to, claimed as the run begins its lines in list order.
// Two lines with different local files may map to one remote file (/w/a.txt and w/a.txt in the folder
// /w): the later upload would overwrite the earlier one. The same file listed twice is no collision.
class RemoteClaims {
 public:
  // The index of an earlier line whose other local file goes to remotePath; otherwise nothing, and
  // the line at index claims remotePath when its local file is there to be told apart.
  std::optional<int> claim(int index, const QString& remotePath, const QString& localPath);

 private:
  struct Claim {
    int index;
    dev_t device;
    ino_t inode;
  };
  // Keyed by a 64-bit hash of the remote path: a long list costs a few dozen bytes a line, not its
  // paths once more.
  std::unordered_map<std::size_t, Claim> m_claims;
};

// The reason a line's upload is not sent: its remote file is the earlier line's.
QString claimedByEarlierLine(const QString& remotePath, int earlierIndex, const QString& earlierLine);

}  // namespace diskferry
