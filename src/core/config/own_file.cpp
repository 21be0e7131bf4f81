/*
 * Opens and replaces files that the current user alone may write. For reading, the path is opened
 * first and the file's checks are made on the descriptor, followed by a check of its folder.
 * Writing goes through OwnFileWriter in the order open, write, commit: the bytes gather in a
 * randomly named file beside the target, which commit renames into place. If commit is not reached
 * or fails, the destructor removes that file.
 */
#include "config/own_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace diskferry {

namespace {

// A new file left by an interrupted write is this old at least before another write removes it: a
// write under way beside it takes far less.
constexpr std::chrono::seconds kLeftOver{60};

QString systemError(int number) { return QString::fromLocal8Bit(std::strerror(number)); }

// Stricter than the folder rule below: group write is refused here even when the group is the
// user's own.
bool othersMayWrite(const struct stat& status) { return (status.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Why a folder is not the user's alone to write in; empty when it is. A folder of the user's own group
// may be the group's to write (Debian's private groups make every folder so).
QString folderProblem(const QString& folder) {
  // lstat does not follow a link in the last component, so a link to a folder is reported as not a
  // folder.
  struct stat status {};
  if (::lstat(QFile::encodeName(folder).constData(), &status) != 0) return systemError(errno);
  if (!S_ISDIR(status.st_mode)) return QCoreApplication::translate("diskferry", "папка %1 не папка").arg(folder);
  if (status.st_uid != ::geteuid()) return QCoreApplication::translate("diskferry", "папка %1 принадлежит другому пользователю").arg(folder);
  // With mode 0775 the folder passes if its group is the process's effective group and fails for
  // another group; 0777 fails either way.
  if ((status.st_mode & S_IWOTH) || ((status.st_mode & S_IWGRP) && status.st_gid != ::getegid()))
    return QCoreApplication::translate("diskferry", "в папку %1 могут писать другие").arg(folder);
  return {};
}

}  // namespace

int openOwnFile(const QString& path, qint64 maxBytes, QString& problem) {
  problem.clear();
  const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno != ENOENT) problem = errno == ELOOP ? QCoreApplication::translate("diskferry", "это ссылка") : systemError(errno);
    return -1;
  }
  // Asked of the descriptor, not the path: the answers stay true of the file that will be read
  // even if the name is given to another file meanwhile.
  struct stat status {};
  if (::fstat(fd, &status) != 0)
    problem = systemError(errno);
  else if (!S_ISREG(status.st_mode))
    problem = QCoreApplication::translate("diskferry", "это не обычный файл");
  else if (status.st_uid != ::geteuid())
    problem = QCoreApplication::translate("diskferry", "файл принадлежит другому пользователю");
  else if (othersMayWrite(status))
    problem = QCoreApplication::translate("diskferry", "в файл могут писать другие");
  else if (status.st_size > maxBytes)
    problem = QCoreApplication::translate("diskferry", "файл больше %1 байт").arg(maxBytes);
  else
    problem = folderProblem(QFileInfo(path).path());
  if (problem.isEmpty()) return fd;
  ::close(fd);
  return -1;
}

OwnFileWriter::OwnFileWriter(QString path) : m_path(std::move(path)) {}

OwnFileWriter::~OwnFileWriter() {
  // After a successful commit both members are reset and nothing happens here. After a failed
  // rename only m_new is still set, so the new file is unlinked.
  if (m_fd >= 0) ::close(m_fd);
  if (!m_new.isEmpty()) ::unlink(QFile::encodeName(m_new).constData());
}

bool OwnFileWriter::open(QString& problem) {
  const QFileInfo target(m_path);
  const QString folder = target.path();
  if (!QFileInfo::exists(folder)) {
    // Only the last folder gets 0700; missing parents get the default mode. A failure here shows
    // up in the mkdir that follows, and EEXIST there means that something else made the folder
    // first, which folderProblem then judges.
    QDir().mkpath(QFileInfo(folder).path());
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
      problem = systemError(errno);
      return false;
    }
  }
  if (problem = folderProblem(folder); !problem.isEmpty()) return false;
  // What an interrupted write left behind.
  const QString prefix = target.fileName() + QStringLiteral(".new-");
  const auto now = QDateTime::currentDateTime();
  for (const QFileInfo& leftOver : QDir(folder).entryInfoList({prefix + u'*'}, QDir::Files | QDir::Hidden))
    if (leftOver.lastModified().secsTo(now) >= kLeftOver.count() && leftOver.ownerId() == ::geteuid())
      QFile::remove(leftOver.filePath());
  m_new = folder + u'/' + prefix + QString::number(QRandomGenerator::global()->generate64(), 16);
  m_fd = ::open(QFile::encodeName(m_new).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (m_fd < 0) {
    problem = systemError(errno);
    // Nothing was created, so the destructor must not unlink this name: with O_EXCL it may be a
    // file that was already there.
    m_new.clear();
    return false;
  }
  return true;
}

bool OwnFileWriter::write(const QByteArray& bytes) {
  // One call may take fewer bytes than offered: if 4 of 10 are taken, the next call offers the
  // remaining 6. A failure is remembered, so later writes do nothing and commit refuses.
  for (qsizetype done = 0; !m_failed && done < bytes.size();) {
    const ssize_t n = ::write(m_fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      m_failed = true;
      break;
    }
    done += n;
  }
  return !m_failed;
}

bool OwnFileWriter::commit(QString& problem) {
  // The data is flushed before the rename; otherwise a crash could leave the path naming a file
  // whose contents never reached the disk.
  if (m_fd < 0 || m_failed || ::fsync(m_fd) != 0) {
    problem = m_failed ? QCoreApplication::translate("diskferry", "запись не удалась") : systemError(errno);
    return false;
  }
  ::close(m_fd);
  m_fd = -1;
  if (::rename(QFile::encodeName(m_new).constData(), QFile::encodeName(m_path).constData()) != 0) {
    problem = systemError(errno);
    return false;
  }
  m_new.clear();
  return true;
}

}  // namespace diskferry
