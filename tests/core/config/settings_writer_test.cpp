/*
 * Checks how values are put into an INI file without disturbing the rest of it. The text edit is
 * tested on bytes alone through withIniValue; writeSetting and writeSettings run on real files in
 * temporary folders, where refusals, links, permissions and concurrent writers show. Results are
 * read back as raw bytes where the layout matters, and through Settings or QSettings where only
 * the value does. The tests on files create and close the INI file first, since a write into a
 * missing file is expected to fail.
 */
#include "config/settings_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <atomic>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

// Gives empty bytes both for an empty file and for one that cannot be opened, so only a comparison
// with non-empty content proves that the file is there.
QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One value set, every other line as it stood.
TEST(SettingsWriter, OneValueChangesAndEveryOtherLineStays) {
  // Each row is a whole file before and after the edit, so a stray change to a comment, blank line
  // or line end fails it too.
  const struct {
    const char* name;
    QByteArray before;
    QString value;
    // The exact bytes expected. For the line cut after its CR, "client_id=c\r" first gets the
    // missing LF, then the new line follows with the file's own CR LF. For the quoted value, a,b
    // "c"\d is wrapped in quotes, and its inner quotes and backslash each gain a backslash.
    QByteArray after;
  } rows[] = {
      {"the key replaced in its place", "; mine\n[oauth]\nclient_id=c\nrefresh_token=old\n; end\n", "new",
       "; mine\n[oauth]\nclient_id=c\nrefresh_token=new\n; end\n"},
      {"blanks around the key", "[oauth]\n  refresh_token = old  \n", "new", "[oauth]\nrefresh_token=new\n"},
      {"the same key in another section stays", "[other]\nrefresh_token=x\n[oauth]\nrefresh_token=old\n", "new",
       "[other]\nrefresh_token=x\n[oauth]\nrefresh_token=new\n"},
      {"added at the end of its section", "[oauth]\nclient_id=c\n\n[tls]\nca_file=/c\n", "new",
       "[oauth]\nclient_id=c\nrefresh_token=new\n\n[tls]\nca_file=/c\n"},
      {"a missing section added at the end", "[disk]\napi_base=https://a\n", "new",
       "[disk]\napi_base=https://a\n\n[oauth]\nrefresh_token=new\n"},
      {"a last line without its end", "[oauth]\nclient_id=c", "new", "[oauth]\nclient_id=c\nrefresh_token=new\n"},
      {"an empty file", "", "new", "[oauth]\nrefresh_token=new\n"},
      {"CR LF line ends kept", "[oauth]\r\nrefresh_token=old\r\nclient_id=c\r\n", "new",
       "[oauth]\r\nrefresh_token=new\r\nclient_id=c\r\n"},
      {"a last line cut after its CR", "[oauth]\r\nclient_id=c\r", "new",
       "[oauth]\r\nclient_id=c\r\nrefresh_token=new\r\n"},
      {"a commented key stays a comment", "[oauth]\n;refresh_token=old\n", "new",
       "[oauth]\n;refresh_token=old\nrefresh_token=new\n"},
      {"a value QSettings would split is quoted", "[oauth]\nrefresh_token=old\n", "a,b \"c\"\\d",
       "[oauth]\nrefresh_token=\"a,b \\\"c\\\"\\\\d\"\n"},
      {"a token as the service gives it stays plain", "[oauth]\n", "1:3fcd64/x+y=",
       "[oauth]\nrefresh_token=1:3fcd64/x+y=\n"},
  };
  // Section and key are the same for every row; only the file's text and the value vary.
  for (const auto& row : rows)
    EXPECT_EQ(withIniValue(row.before, QStringLiteral("oauth"), QStringLiteral("refresh_token"), row.value), row.after)
        << row.name;
}

// Written back, the value reads back through the settings as it was set, whatever it holds.
TEST(SettingsWriter, WhatIsWrittenReadsBackAsSet) {
  // Apart from the plain one, the values hold characters with a meaning in an INI file: a comma
  // separates list entries, a quote or backslash belongs to quoting, a semicolon can begin a
  // comment, and an equals sign divides key from value.
  for (const QString& value : {QStringLiteral("plain"), QStringLiteral("a,b"), QStringLiteral("q\"uote\\"),
                               QStringLiteral(";semi#hash"), QStringLiteral("=equals=")}) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("diskferry.ini"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[oauth]\nrefresh_token=old\nclient_id=c\n");
    // QFile buffers what is written; without the close, writeSetting could find the file still
    // empty.
    file.close();
    QString problem;
    ASSERT_TRUE(writeSetting(path, QStringLiteral("oauth"), QStringLiteral("refresh_token"), value, problem))
        << problem.toStdString();
    const Settings read = Settings::load(path);
    EXPECT_EQ(read.refreshToken, value) << readAll(path).toStdString();
    // The line after the replaced one must survive, whatever characters the new value holds.
    EXPECT_EQ(read.clientId, "c");
  }
}

// Several keys go in one write: the sign-in's refresh token, access token and expiry are all changed or,
// when one of them cannot be kept, none is.
TEST(SettingsWriter, SeveralKeysAreWrittenTogetherOrNotAtAll) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("diskferry.ini"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // One of the keys to be set exists and the others do not, and [tls] follows with no blank line
  // between, so one write has to both replace a line and insert others before the next section.
  const QByteArray before = "[oauth]\nclient_id=c\naccess_token=old\n; mine\n[tls]\nca_file=/ca.pem\n";
  file.write(before);
  file.close();
  QString problem;
  // The line break in the second value would start a line of its own, Injected=1. The first pair
  // is valid by itself, so the unchanged file below shows that it was not written ahead of the
  // refusal.
  EXPECT_FALSE(writeSettings(path, QStringLiteral("oauth"),
                             {{QStringLiteral("refresh_token"), QStringLiteral("1:r")},
                              {QStringLiteral("access_token"), QStringLiteral("y0\nInjected=1")}},
                             problem));
  EXPECT_EQ(readAll(path), before);
  ASSERT_TRUE(writeSettings(path, QStringLiteral("oauth"),
                            {{QStringLiteral("refresh_token"), QStringLiteral("1:r")},
                             {QStringLiteral("access_token"), QStringLiteral("y0_new")},
                             {QStringLiteral("access_token_expiry"), QString()}},
                            problem))
      << problem.toStdString();
  // access_token changes in its place; the two new keys follow the section's last line, the
  // comment, in the order they were passed. The null QString for the expiry leaves the key with an
  // empty value.
  EXPECT_EQ(readAll(path),
            "[oauth]\nclient_id=c\naccess_token=y0_new\n; mine\nrefresh_token=1:r\naccess_token_expiry=\n"
            "[tls]\nca_file=/ca.pem\n");
}

// The file is written whole into a new file renamed over it, the user's alone; a link at the settings'
// name leads to the file written, which stays where the link points.
TEST(SettingsWriter, TheFileIsReplacedWholeTheUsersAloneAtTheLinksTarget) {
  QTemporaryDir dir;
  // The target lies in a folder other than the link's, so the listing at the end shows what the
  // write left beside the target.
  const QString kept = dir.filePath(QStringLiteral("elsewhere/diskferry.ini"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(kept).path()));
  QFile file(kept);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[oauth]\nrefresh_token=old\n");
  file.close();
  // Starts readable by group and others (0644), so that the 0600 expected later can only come from
  // the write.
  ASSERT_TRUE(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                  QFileDevice::ReadOther));
  const QString link = dir.filePath(QStringLiteral("diskferry.ini"));
  ASSERT_TRUE(QFile::link(kept, link));

  QString problem;
  ASSERT_TRUE(writeSetting(link, QStringLiteral("oauth"), QStringLiteral("refresh_token"), QStringLiteral("new"),
                           problem))
      << problem.toStdString();
  // A rename onto the link's own name would have put a regular file there and left the target with
  // its old value.
  EXPECT_TRUE(QFileInfo(link).isSymLink());
  EXPECT_EQ(readAll(kept), "[oauth]\nrefresh_token=new\n");
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(kept).constData(), &status), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(status.st_mode & 0777, 0600u);
  // Nothing is left beside it but the lock.
  EXPECT_EQ(QDir(QFileInfo(kept).path()).entryList(QDir::Files | QDir::Hidden),
            (QStringList{QStringLiteral(".diskferry.ini.lock"), QStringLiteral("diskferry.ini")}));

  // Without a file there is nothing to write back into.
  EXPECT_FALSE(writeSetting(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("oauth"),
                            QStringLiteral("refresh_token"), QStringLiteral("x"), problem));
}

// Two runs that write back at once take the lock in turn: each reads the file as the other left it, and
// neither write is lost.
TEST(SettingsWriter, WritersAtOnceLoseNothing) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("diskferry.ini"));
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("[oauth]\nclient_id=c\n");
  file.close();
  constexpr int kWriters = 8;
  std::vector<std::thread> writers;
  // Counted from several threads at once, hence atomic.
  std::atomic<int> written{0};
  // Each thread sets a key of its own in a section the file does not have yet, so a writer working
  // from a stale copy would drop another's key. The index is captured by value because the loop
  // changes it while threads run.
  for (int i = 0; i < kWriters; ++i)
    writers.emplace_back([&path, &written, i] {
      QString problem;
      if (writeSetting(path, QStringLiteral("test"), QStringLiteral("key%1").arg(i), QStringLiteral("v%1").arg(i),
                       problem))
        ++written;
    });
  // The threads hold references to path and written, and destroying a std::thread not yet joined
  // ends the program; the file is also read only after the last write.
  for (std::thread& writer : writers) writer.join();
  // Tells a write that reported failure from one that reported success but was lost, which the
  // loop below finds.
  EXPECT_EQ(written, kWriters);
  const QSettings ini(path, QSettings::IniFormat);
  for (int i = 0; i < kWriters; ++i)
    EXPECT_EQ(ini.value(QStringLiteral("test/key%1").arg(i)).toString(), QStringLiteral("v%1").arg(i)) << i;
  EXPECT_EQ(ini.value(QStringLiteral("oauth/client_id")).toString(), "c");
}

}  // namespace
}  // namespace diskferry
