#include "copy/digest_cache.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>
#include <optional>

#include "support/qt_print.h"

namespace diskferry {
namespace {

const QByteArray kDigest = QCryptographicHash::hash("bytes", QCryptographicHash::Sha256).toHex();

void write(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// What is stored is found again after a save, by the whole key and nothing less; a cache file that was
// never written is an empty cache, without a word.
TEST(DigestCache, KeepsEachDigestUnderItsWholeKey) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("cache/digests"));
  const FileKey key{1, 2, 5, 30, 40};
  {
    DigestCache cache(path);
    EXPECT_EQ(cache.problem(), "");
    cache.store(key, kDigest);
    ASSERT_TRUE(cache.save());
  }
  DigestCache cache(path);
  EXPECT_EQ(cache.problem(), "");
  EXPECT_EQ(cache.find(key), kDigest);
  for (const FileKey& other : {FileKey{9, 2, 5, 30, 40}, FileKey{1, 9, 5, 30, 40}, FileKey{1, 2, 9, 30, 40},
                               FileKey{1, 2, 5, 39, 40}, FileKey{1, 2, 5, 30, 49}})
    EXPECT_EQ(cache.find(other), std::nullopt);
}

// A file changed a moment ago may change again within the same tick of its time stamps and keep its
// key: its digest is not kept.
TEST(DigestCache, AFileJustChangedIsNotKept) {
  QTemporaryDir dir;
  const std::int64_t now = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
  DigestCache cache(dir.filePath(QStringLiteral("digests")));
  const FileKey settled{1, 2, 5, now - 3'000'000'000, now - 3'000'000'000};
  const FileKey fresh{1, 3, 5, now - 3'000'000'000, now - 100'000'000};
  cache.store(settled, kDigest);
  cache.store(fresh, kDigest);
  EXPECT_EQ(cache.find(settled), kDigest);
  EXPECT_EQ(cache.find(fresh), std::nullopt);
}

// A cache file that is not one, or is cut or spoilt anywhere, is not trusted at all: one line says so,
// and the next save writes it anew.
TEST(DigestCache, ACorruptOrForeignFileIsIgnoredWithOneLine) {
  const QByteArray good = "1 2 5 30 40 " + kDigest + "\n";
  const struct {
    const char* what;
    QByteArray text;
  } cases[] = {
      {"another program's file", "something else\n" + good},
      {"a line cut short", "diskferry digests 1\n" + good + "3 4 5 6 7 " + kDigest.left(20) + "\n"},
      {"no line end at the end", "diskferry digests 1\n" + good.chopped(1)},
      {"a digest that is no hex", "diskferry digests 1\n1 2 5 30 40 " + QByteArray(64, 'z') + "\n"},
      {"a number that is none", "diskferry digests 1\n1 x 5 30 40 " + kDigest + "\n"},
      {"uppercase hex", "diskferry digests 1\n1 2 5 30 40 " + kDigest.toUpper() + "\n"},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("digests"));
    write(path, c.text);
    DigestCache cache(path);
    EXPECT_TRUE(cache.problem().startsWith(QStringLiteral("Кэш контрольных сумм ") + path + u' ')) << c.what;
    EXPECT_EQ(cache.find(FileKey{1, 2, 5, 30, 40}), std::nullopt) << c.what;
    ASSERT_TRUE(cache.save()) << c.what;
    EXPECT_EQ(DigestCache(path).problem(), "") << c.what;
  }
}

// A dry run keeps what it hashed in a cache that was read, or in a new one, and leaves a cache file it
// could not read as it found it, with its own line.
TEST(DigestCache, ARunThatOnlyLooksLeavesAnUnreadFileAsItFoundIt) {
  const FileKey key{1, 2, 5, 30, 40};
  const QByteArray good = "diskferry digests 1\n7 8 9 30 40 " + kDigest + "\n";
  const struct {
    const char* what;
    std::optional<QByteArray> text;  // nothing: no file yet
    bool kept;
  } cases[] = {
      {"no cache yet", std::nullopt, true},
      {"a cache read whole", good, true},
      {"a cache that could not be read", "something else\n", false},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("digests"));
    if (c.text) write(path, *c.text);
    {
      DigestCache cache(path);
      cache.leaveUnreadFile();
      const QString problem = c.kept ? QString()
                                     : QStringLiteral(
                                           "Кэш контрольных сумм %1 не прочитан: это не файл кэша; "
                                           "пробный запуск его не меняет")
                                           .arg(path);
      EXPECT_EQ(cache.problem(), problem) << c.what;
      cache.store(key, kDigest);
      ASSERT_TRUE(cache.save()) << c.what;
    }
    if (c.kept) {
      DigestCache again(path);
      EXPECT_EQ(again.find(key), kDigest) << c.what;
      if (c.text) {
        EXPECT_EQ(again.find(FileKey{7, 8, 9, 30, 40}), kDigest) << c.what;
      }
    } else {
      QFile file(path);
      ASSERT_TRUE(file.open(QIODevice::ReadOnly));
      EXPECT_EQ(file.readAll(), *c.text) << c.what;
    }
  }
}

// The cache decides what is not sent: one that anyone but the user may have written, or that is no
// plain file of the user's, is neither read nor written, with one line, and reading it waits on
// nothing (a FIFO, a device). What is saved is the user's alone.
TEST(DigestCache, OnlyTheUsersOwnCacheIsReadOrWritten) {
  const QByteArray planted = "diskferry digests 1\n1 2 5 30 40 " + kDigest + "\n";
  const struct {
    const char* what;
    std::function<void(const QString& folder, const QString& path)> make;
    bool needsRoot = false;
  } rows[] = {
      {"another user's cache", [&](const QString&, const QString& path) {
         write(path, planted);
         ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 65534, 65534), 0);
       }, true},
      {"a cache others may write", [&](const QString&, const QString& path) {
         write(path, planted);
         QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::WriteOther);
       }},
      {"a folder others may write", [&](const QString& folder, const QString& path) {
         write(path, planted);
         ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0777), 0);
       }},
      {"a link at the cache's path", [&](const QString& folder, const QString& path) {
         write(folder + QStringLiteral("/target"), planted);
         ASSERT_TRUE(QFile::link(folder + QStringLiteral("/target"), path));
       }},
      {"a link to /dev/zero", [&](const QString&, const QString& path) {
         ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), path));
       }},
      {"a FIFO", [&](const QString&, const QString& path) {
         ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
       }},
      {"a file beyond any cache's size", [&](const QString&, const QString& path) {
         write(path, "diskferry digests 1\n");
         ASSERT_TRUE(QFile(path).resize(DigestCache::kMostBytes + 1));
       }},
  };
  for (const auto& row : rows) {
    if (row.needsRoot && ::geteuid() != 0) continue;
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("cache"));
    ASSERT_EQ(::mkdir(QFile::encodeName(folder).constData(), 0700), 0);
    const QString path = folder + QStringLiteral("/digests");
    row.make(folder, path);
    const QFileInfo before(path);
    DigestCache cache(path);
    EXPECT_TRUE(cache.problem().startsWith(QStringLiteral("Кэш контрольных сумм ") + path + QStringLiteral(" не используется: ")))
        << row.what << ": " << cache.problem().toStdString();
    EXPECT_EQ(cache.find(FileKey{1, 2, 5, 30, 40}), std::nullopt) << row.what;
    cache.store(FileKey{3, 4, 5, 6, 7}, kDigest);
    EXPECT_TRUE(cache.save()) << row.what;
    const QFileInfo after(path);
    EXPECT_EQ(after.isSymLink(), before.isSymLink()) << row.what << ": the link was replaced";
    EXPECT_EQ(after.lastModified(), before.lastModified()) << row.what << ": written";
    if (before.isSymLink() && QFileInfo(before.symLinkTarget()).isFile() && before.symLinkTarget() != "/dev/zero") {
      QFile target(before.symLinkTarget());
      ASSERT_TRUE(target.open(QIODevice::ReadOnly));
      EXPECT_EQ(target.readAll(), planted) << row.what << ": the link's target was overwritten";
    }
  }
}

// Saved, the cache is the user's alone, in a folder made the user's alone; what an interrupted save
// left behind goes with the next save.
TEST(DigestCache, ASavedCacheIsTheUsersAloneAndLeavesNothingBehind) {
  QTemporaryDir dir;
  const QString folder = dir.filePath(QStringLiteral("made/diskferry"));
  const QString path = folder + QStringLiteral("/digests");
  {
    DigestCache cache(path);
    cache.store(FileKey{1, 2, 5, 30, 40}, kDigest);
    ASSERT_TRUE(cache.save());
  }
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(QFile::encodeName(folder).constData(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  const QString leftOver = path + QStringLiteral(".new-1234");
  write(leftOver, "cut short by a kill");
  {
    QFile old(leftOver);
    ASSERT_TRUE(old.open(QIODevice::ReadWrite));
    ASSERT_TRUE(old.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime));
  }
  DigestCache again(path);
  EXPECT_EQ(again.problem(), "");
  EXPECT_EQ(again.find(FileKey{1, 2, 5, 30, 40}), kDigest);
  again.store(FileKey{3, 4, 5, 6, 7}, kDigest);
  ASSERT_TRUE(again.save());
  EXPECT_FALSE(QFile::exists(leftOver));
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("digests")});
}

// A file's key comes from its status alone and changes with any write; only a regular file has one.
TEST(DigestCache, AFilesKeyChangesWithAWriteAndOnlyRegularFilesHaveOne) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.txt"));
  write(path, "one");
  const std::optional<FileKey> before = regularFileKey(path);
  ASSERT_TRUE(before);
  EXPECT_EQ(before->size, 3);
  write(path, "three");
  EXPECT_NE(regularFileKey(path), before);
  EXPECT_EQ(regularFileKey(dir.path()), std::nullopt);
  EXPECT_EQ(regularFileKey(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

// Read in order to its end, a file knows its digest; a seek elsewhere leaves it without one.
TEST(DigestCache, AFileReadInOrderKnowsItsDigest) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("f.bin"));
  QByteArray content(300000, 'a');
  content[1234] = 'b';
  write(path, content);
  const QByteArray expected = QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex();
  {
    DigestingFile file;
    file.setFileName(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.digest(), std::nullopt) << "nothing read yet";
    while (!file.read(32768).isEmpty()) {
    }
    EXPECT_EQ(file.digest(), expected);
  }
  DigestingFile skipped;
  skipped.setFileName(path);
  ASSERT_TRUE(skipped.open(QIODevice::ReadOnly));
  skipped.read(100);
  ASSERT_TRUE(skipped.seek(5000));
  while (!skipped.read(32768).isEmpty()) {
  }
  EXPECT_EQ(skipped.digest(), std::nullopt);
}

}  // namespace
}  // namespace diskferry
