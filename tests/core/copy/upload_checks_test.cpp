#include "copy/upload_checks.h"

#include <gtest/gtest.h>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// What a check tells of a file sent, by what the folder's listing shows of it.
TEST(SentFileDiffers, TellsTheSizesOrTheDigestsThatDiffer) {
  const QByteArray sent(64, 'a');
  const std::string other(64, 'b');
  const struct {
    const char* what;
    SentFile file;
    RemoteFile remote;
    QString told;
  } rows[] = {
      {"as sent", {0, "A/f", 10, sent}, {10, sent.toStdString()}, {}},
      {"another size", {0, "A/f", 10, sent}, {9, sent.toStdString()}, "на Диске 9 байт, отправлено 10"},
      {"other bytes", {0, "A/f", 10, sent},
       {10, other},
       QStringLiteral("SHA-256 на Диске %1, отправленного %2").arg(QString::fromStdString(other), sent)},
      // Only what both sides know is compared.
      {"no digest on the disk", {0, "A/f", 10, sent}, {10, ""}, {}},
      {"the bytes sent not hashed whole", {0, "A/f", 10, {}}, {10, other}, {}},
      {"an empty file", {0, "A/f", 0, {}}, {0, ""}, {}},
  };
  for (const auto& row : rows) EXPECT_EQ(sentFileDiffers(row.file, row.remote), row.told) << row.what;
}

TEST(UploadChecks, TheFolderOfARemoteFile) {
  EXPECT_EQ(UploadChecks::folderOf(QStringLiteral("A/B/f.txt")), "A/B");
  EXPECT_EQ(UploadChecks::folderOf(QStringLiteral("/f.txt")), "/");
  EXPECT_EQ(UploadChecks::folderOf(QStringLiteral("f.txt")), "/");
}

}  // namespace
}  // namespace diskferry
