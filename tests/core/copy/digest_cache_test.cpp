#include "copy/digest_cache.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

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
