#include "copy/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace diskferry {

namespace {

// 0 for a regular file; otherwise why it is not uploaded.
int kindError(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISDIR(mode)) return EISDIR;
  return EOPNOTSUPP;
}

}  // namespace

int openLocalFile(const QString& name, QFile& file) {
  const QByteArray path = QFile::encodeName(name);
  // The kind is looked at before the open: opening a FIFO for reading waits until a writer comes,
  // and opening a device may do anything. It is looked at again on the open file, since the name may
  // have been given to something else in between, and that open does not wait either.
  struct stat info {};
  if (::stat(path.constData(), &info) != 0) return errno;
  if (const int error = kindError(info.st_mode); error != 0) return error;
  // Opened here rather than by QFile so that the system's own error number is at hand. O_NONBLOCK
  // changes nothing for the reading of a regular file.
  const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return errno;
  const int error = ::fstat(fd, &info) != 0 ? errno : kindError(info.st_mode);
  if (error != 0) {
    ::close(fd);
    return error;
  }
  if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
    ::close(fd);
    return EIO;
  }
  return 0;
}

QString cannotOpenMessage(const QString& name, int error) {
  const QString fullPath = name.isEmpty() ? QString() : QFileInfo(name).absoluteFilePath();
  return QStringLiteral("Cannot open file \"%1\". %2").arg(fullPath, QString::fromLocal8Bit(std::strerror(error)));
}

}  // namespace diskferry
