/*
 * Opens paths of several kinds with openLocalFile and checks the errno value it returns, whether
 * the QFile is open afterwards, and the message cannotOpenMessage builds from the path and that
 * value. The first test works with relative names inside a temporary working directory; the second
 * tries special files and guards itself against an open that blocks. Expected system texts are
 * asked from strerror at run time instead of being spelled out.
 */
#include "copy/local_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/qt_print.h"

namespace diskferry {
namespace {

QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

TEST(LocalFile, OpensReadOnlyAndNamesTheFullPathOnFailure) {
  QTemporaryDir dir;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  // Declared after dir and so run before it: the working directory is restored before the
  // temporary folder is removed, even when an assertion leaves the test early.
  const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

  {
    // The enclosing block ends this QFile, which flushes and closes it before the same name is
    // opened for reading.
    QFile out(QStringLiteral("есть файл.bin"));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("content");
  }
  QFile file;
  EXPECT_EQ(openLocalFile(QStringLiteral("есть файл.bin"), file), 0) << "relative to the working directory";
  EXPECT_EQ(file.openMode(), QIODevice::ReadOnly);
  EXPECT_EQ(file.readAll(), QByteArray("content"));
  file.close();

  QFile missing;
  const int error = openLocalFile(QStringLiteral("нет.bin"), missing);
  EXPECT_EQ(error, ENOENT);
  EXPECT_FALSE(missing.isOpen());
  // The name passed in is relative, yet the message must show it below the current directory.
  EXPECT_EQ(cannotOpenMessage(QStringLiteral("нет.bin"), error),
            QStringLiteral("Cannot open file \"%1/нет.bin\". %2").arg(QDir::currentPath(), systemText(ENOENT)));

  ASSERT_TRUE(QDir().mkdir(QStringLiteral("folder")));
  QFile folder;
  EXPECT_EQ(openLocalFile(QStringLiteral("folder"), folder), EISDIR);
  EXPECT_FALSE(folder.isOpen());

  QFile nothing;
  EXPECT_EQ(openLocalFile(QString(), nothing), ENOENT) << "an empty list line names no file";
}

// Only a regular file is uploaded. A FIFO, a socket or a device is refused before anything could
// wait on it (opening a FIFO for reading waits for a writer), with the system's "Operation not
// supported"; a directory keeps its own "Is a directory".
TEST(LocalFile, RefusesWhatIsNotARegularFileWithoutWaiting) {
  QTemporaryDir dir;
  const QByteArray fifo = QFile::encodeName(dir.filePath(QStringLiteral("канал")));
  ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0) << std::strerror(errno);
  const QByteArray link = QFile::encodeName(dir.filePath(QStringLiteral("link")));
  ASSERT_EQ(::symlink(fifo.constData(), link.constData()), 0);
  const QByteArray socketPath = QFile::encodeName(dir.filePath(QStringLiteral("socket")));
  const int listening = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listening, 0);
  const auto closeSocket = qScopeGuard([listening] { ::close(listening); });
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Strictly less, so that at least one byte of the zeroed sun_path remains as the closing NUL.
  ASSERT_LT(std::size_t(socketPath.size()), sizeof(address.sun_path));
  std::memcpy(address.sun_path, socketPath.constData(), std::size_t(socketPath.size()));
  // Binding is enough to create the socket's file; nothing has to listen or connect.
  ASSERT_EQ(::bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);

  // Should an open wait on the FIFO after all, a writer comes by now and then, so that the test fails
  // instead of hanging.
  std::atomic<bool> done{false};
  std::thread rescue([&done, &fifo] {
    for (int tick = 0; !done; ++tick) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      // Tick 20 comes after 21 sleeps, about 2.1 seconds in, and then every tenth tick, about once
      // a second. With O_NONBLOCK, opening for writing fails at once when no reader is there, so
      // this thread cannot hang itself; when a reader waits, the open succeeds and releases it.
      if (tick >= 20 && tick % 10 == 0)
        if (const int fd = ::open(fifo.constData(), O_WRONLY | O_NONBLOCK); fd >= 0) ::close(fd);
    }
  });
  // The thread must be joined on every way out, because destroying a joinable std::thread ends the
  // program.
  const auto stopRescue = qScopeGuard([&] {
    done = true;
    rescue.join();
  });

  const struct {
    const char* what;
    QString name;
    int error;
  } rows[] = {
      {"a FIFO", QFile::decodeName(fifo), EOPNOTSUPP},
      {"a link to a FIFO", QFile::decodeName(link), EOPNOTSUPP},
      {"a socket", QFile::decodeName(socketPath), EOPNOTSUPP},
      {"a character device", QStringLiteral("/dev/null"), EOPNOTSUPP},
      {"a directory", dir.path(), EISDIR},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    QFile file;
    EXPECT_EQ(openLocalFile(row.name, file), row.error);
    EXPECT_FALSE(file.isOpen());
  }
  EXPECT_EQ(cannotOpenMessage(QFile::decodeName(fifo), EOPNOTSUPP),
            QStringLiteral("Cannot open file \"%1\". %2").arg(QFile::decodeName(fifo), systemText(EOPNOTSUPP)));
}

}  // namespace
}  // namespace diskferry
