/*
 * Opens a local file for reading and words the message for a failed open. openLocalFile returns 0
 * or a system error number, which cannotOpenMessage turns into text.
 */
#include "copy/local_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFileInfo>
#include <cerrno>
#include <cstring>

namespace diskferry {

int openLocalFile(const QString& name, QFile& file) {
  const QByteArray path = QFile::encodeName(name);
  // Opened here rather than by QFile so that the system's own error number is at hand.
  const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat info {};
  int error = 0;
  // A read-only open succeeds on a directory, so that case has to be caught here.
  if (::fstat(fd, &info) != 0)
    error = errno;
  else if (S_ISDIR(info.st_mode))
    error = EISDIR;
  if (error != 0) {
    ::close(fd);
    return error;
  }
  // From here the QFile owns the descriptor and closes it; on failure it must be closed by hand.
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
