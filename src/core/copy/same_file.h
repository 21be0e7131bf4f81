#pragma once

#include <QString>
#include <functional>

#include "disk/disk_requests.h"

namespace diskferry {

class DigestCache;

// Skipping identical files: whether a remote file has the local file's size and SHA-256. The local
// file's digest comes from the cache when the file is unchanged since a run read or sent it; otherwise
// the file is read a piece at a time, goOn asked between pieces, and its digest kept in the cache.
// Any doubt (no remote digest, another size, a file changed while read, a Stop) is a no.
bool sameAsRemote(const QString& localName, const RemoteFile& remote, DigestCache* digests,
                  const std::function<bool()>& goOn);
// Whether a listed folder holds the local file's bytes under that name (sameAsRemote with the file
// the listing tells).
bool sameAsListed(const QString& localName, const FolderFiles& listed, const QString& name, DigestCache* digests,
                  const std::function<bool()>& goOn);

}  // namespace diskferry
