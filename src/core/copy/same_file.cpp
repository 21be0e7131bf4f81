/*
 * Compares a local file with a remote one by the cheapest evidence first: size, then a cached
 * digest, then a whole read whose digest later calls can reuse.
 */
#include "copy/same_file.h"

#include <QFile>
#include <optional>

#include "copy/digest_cache.h"
#include "copy/file_digest.h"
#include "copy/local_file.h"

namespace diskferry {

bool sameAsRemote(const QString& localName, const RemoteFile& remote, DigestCache* digests,
                  const std::function<bool()>& goOn) {
  // Without a remote digest, reading the local file could settle nothing.
  if (remote.sha256.empty()) return false;
  const std::optional<FileKey> key = regularFileKey(localName);
  if (!key || key->size != remote.size) return false;
  if (digests)
    if (const std::optional<QByteArray> known = digests->find(*key)) return known->toStdString() == remote.sha256;
  QFile file;
  // The name may lead to another file by now; the open handle must still have the key taken above.
  if (openLocalFile(localName, file) != 0 || openFileKey(file.handle()) != key) return false;
  const std::optional<QByteArray> digest = sha256Hex(file, goOn);
  if (!digest) return false;
  // Read whole and unchanged meanwhile, the digest is the key's.
  if (digests && openFileKey(file.handle()) == key) digests->store(*key, *digest);
  return digest->toStdString() == remote.sha256;
}

bool sameAsListed(const QString& localName, const FolderFiles& listed, const QString& name, DigestCache* digests,
                  const std::function<bool()>& goOn) {
  const auto remote = listed.find(name);
  // A name not listed ends here, before the end iterator could be dereferenced.
  return remote != listed.end() && sameAsRemote(localName, remote->second, digests, goOn);
}

}  // namespace diskferry
