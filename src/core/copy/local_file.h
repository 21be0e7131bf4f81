#pragma once

#include <QFile>
#include <QString>

namespace diskferry {

// Opens a listed local file for the upload: read-only, as an existing file; a relative name is
// taken against the working directory. There is no sharing mode to ask for on this platform, so
// other programs keep whatever access they have. Only a regular file (or a link to one) is opened:
// a directory is refused with EISDIR, and a FIFO, a socket or a device with EOPNOTSUPP ("Operation
// not supported"), without waiting on it. Returns 0, or the errno of the failure with file closed.
int openLocalFile(const QString& name, QFile& file);

// "Cannot open file "<full path>". <the system's description of error>"
QString cannotOpenMessage(const QString& name, int error);

}  // namespace diskferry
