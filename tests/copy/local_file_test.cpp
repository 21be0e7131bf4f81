/*
 * Checks openLocalFile's error codes and the text cannotOpenMessage builds from them, using
 * relative names inside a temporary working directory.
 */
#include "copy/local_file.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <cerrno>
#include <cstring>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// Taken from strerror at run time, so the expected message follows the locale.
QString systemText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

TEST(LocalFile, OpensReadOnlyAndNamesTheFullPathOnFailure) {
  QTemporaryDir dir;
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir.path()));
  // Declared after dir, so it runs first: the working directory is restored before the temporary
  // one is removed.
  const auto restore = qScopeGuard([&previous] { QDir::setCurrent(previous); });

  {
    // Leaving the block closes the file and flushes the buffered write before it is read below.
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
  EXPECT_EQ(cannotOpenMessage(QStringLiteral("нет.bin"), error),
            QStringLiteral("Cannot open file \"%1/нет.bin\". %2").arg(QDir::currentPath(), systemText(ENOENT)));

  ASSERT_TRUE(QDir().mkdir(QStringLiteral("folder")));
  QFile folder;
  // A plain read-only open() of a directory succeeds on Linux, so this case needs its own check.
  EXPECT_EQ(openLocalFile(QStringLiteral("folder"), folder), EISDIR);
  EXPECT_FALSE(folder.isOpen());

  QFile nothing;
  EXPECT_EQ(openLocalFile(QString(), nothing), ENOENT) << "an empty list line names no file";
}

}  // namespace
}  // namespace diskferry
