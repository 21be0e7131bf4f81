/*
 * Checks how Settings::load turns an INI file into fields, and how problems with that file are
 * reported. Each test writes its own file into a temporary directory, loads it and compares the
 * fields or the message. Two kinds of trouble are kept apart: missingMessage is asked about a key
 * by the caller, while badValue is filled during loading when a value of the copy section cannot
 * be used.
 */
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "config/settings.h"

namespace diskferry {
namespace {

// The file is closed when this returns, so the content is on disk before anyone loads it. The
// caller's QTemporaryDir must outlive every use of the path, since its destructor deletes the
// directory. The name is fixed, so a second call for the same directory replaces the first file.
QString writeIni(const QTemporaryDir& dir, const QByteArray& content) {
  const QString path = dir.filePath(QStringLiteral("diskferry.ini"));
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(content);
  return path;
}

// The values differ from key to key, so two fields filled from each other's keys would show. The
// expiry is compared as the text written in the file.
TEST(Settings, ReadsEveryKeyOfTheFile) {
  QTemporaryDir dir;
  const QString path = writeIni(dir,
                                "[disk]\napi_base=https://127.0.0.1:8443\n"
                                "[oauth]\nauthorization_endpoint=https://127.0.0.1:8443/authorize\n"
                                "token_endpoint=https://127.0.0.1:8443/token\nclient_id=abc\nclient_secret=def\n"
                                "device_code_endpoint=https://127.0.0.1:8443/device/code\n"
                                "redirect_uri=https://localhost/\naccess_token=t1\nrefresh_token=r1\n"
                                "access_token_expiry=2027-01-01T00:00:00\n"
                                "[tls]\nca_file=/tmp/ca.pem\n[list]\ncodepage=WINDOWS-1251\n");
  const Settings s = Settings::load(path);
  EXPECT_TRUE(s.fileFound);
  EXPECT_EQ(s.apiBase, "https://127.0.0.1:8443");
  EXPECT_EQ(s.authorizationEndpoint, "https://127.0.0.1:8443/authorize");
  EXPECT_EQ(s.tokenEndpoint, "https://127.0.0.1:8443/token");
  EXPECT_EQ(s.deviceCodeEndpoint, "https://127.0.0.1:8443/device/code");
  EXPECT_EQ(s.clientId, "abc");
  EXPECT_EQ(s.clientSecret, "def");
  EXPECT_EQ(s.redirectUri, "https://localhost/");
  EXPECT_EQ(s.accessToken, "t1");
  EXPECT_EQ(s.refreshToken, "r1");
  EXPECT_EQ(s.accessTokenExpiry, "2027-01-01T00:00:00");
  EXPECT_EQ(s.caFile, "/tmp/ca.pem");
  EXPECT_EQ(s.codepage, "WINDOWS-1251");
}

// QSettings reads an unquoted comma in an INI value as a list separator, and a list of several
// strings does not convert back to one string. The address must come through in one piece all the
// same.
TEST(Settings, ValueWithCommasStaysWhole) {
  QTemporaryDir dir;
  const Settings s = Settings::load(writeIni(dir, "[oauth]\nredirect_uri=https://localhost/?a=1,b=2\n"));
  EXPECT_EQ(s.redirectUri, "https://localhost/?a=1,b=2");
}

// The value ends in two slashes and both must go, not just the last.
TEST(Settings, ApiBaseLosesItsClosingSlash) {
  QTemporaryDir dir;
  const Settings s = Settings::load(writeIni(dir, "[disk]\napi_base=https://cloud-api.example//\n"));
  EXPECT_EQ(s.apiBase, "https://cloud-api.example");
}

// The code page is the exception to the empty fields: it falls back to UTF-8. With no file at all
// the message names the path and leaves out the key that was asked for.
TEST(Settings, MissingFileLeavesEverythingEmptyAndNamesTheFile) {
  QTemporaryDir dir;
  const QString path = dir.filePath(QStringLiteral("nowhere.ini"));
  const Settings s = Settings::load(path);
  EXPECT_FALSE(s.fileFound);
  EXPECT_TRUE(s.apiBase.isEmpty());
  EXPECT_EQ(s.codepage, "UTF-8");
  EXPECT_EQ(s.missingMessage(QStringLiteral("disk/api_base")),
            QStringLiteral("Ошибка настройки: не найден файл настроек \"%1\"").arg(path));
}

// The file exists here, so the message changes: the key asked for as oauth/client_id is shown the
// way it stands in the file, as [oauth] client_id.
TEST(Settings, MissingKeyNamesTheFileAndTheKey) {
  QTemporaryDir dir;
  const QString path = writeIni(dir, "[disk]\n");
  const Settings s = Settings::load(path);
  EXPECT_EQ(s.codepage, "UTF-8");
  EXPECT_EQ(s.missingMessage(QStringLiteral("oauth/client_id")),
            QStringLiteral("Ошибка настройки: в файле настроек \"%1\" не задан параметр [oauth] client_id").arg(path));
}

TEST(Settings, DefaultPathFollowsXdgConfigHome) {
  QTemporaryDir dir;
  // The environment belongs to the whole process, so the earlier value is put back for the tests
  // that follow. The check in between is an EXPECT, which lets the restoring line run even when it
  // fails.
  const QByteArray old = qgetenv("XDG_CONFIG_HOME");
  qputenv("XDG_CONFIG_HOME", dir.path().toLocal8Bit());
  EXPECT_EQ(Settings::defaultFilePath(), dir.filePath(QStringLiteral("diskferry/diskferry.ini")));
  qputenv("XDG_CONFIG_HOME", old);
}

TEST(Settings, LoadingNeverWritesTheFile) {
  QTemporaryDir dir;
  // The comment line makes even a rewrite with the same keys and values visible. The loaded
  // Settings is destroyed in its own block before the file is read again, so a write made on
  // destruction would be caught too.
  const QByteArray content = "; comment kept\n[disk]\napi_base=https://h\n";
  const QString path = writeIni(dir, content);
  { const Settings s = Settings::load(path); }
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), content);
}

// The window's Start skips unchanged files, retries, trusts ensured folders and runs items side by side
// only when asked, and reads ahead unless told not to; a value that cannot be read
// is named, never taken for the default.
TEST(Settings, CopyKeysAreReadStrictly) {
  // Rows that stop early take the defaults of the last three fields: folders not trusted, one item
  // at a time, reading ahead.
  const struct {
    const char* ini;
    bool skipIdentical;
    int retries;
    const char* badKey;  // the key the message names; empty when every value can be used
    bool trustEnsuredFolders = false;
    int parallel = 1;
    bool readAhead = true;
  } cases[] = {
      {"", false, 0, ""},
      {"[copy]\nskip_identical=true\nretries=3\n", true, 3, ""},
      {"[copy]\nskip_identical=TRUE\nretries=0\n", true, 0, ""},
      {"[copy]\nskip_identical=1\nretries=100\n", true, 100, ""},
      {"[copy]\nskip_identical=false\n", false, 0, ""},
      {"[copy]\nskip_identical=0\n", false, 0, ""},
      {"[copy]\nskip_identical=\nretries=\n", false, 0, ""},
      {"[copy]\nskip_identical=yes please\n", false, 0, "[copy] skip_identical: \"yes please\""},
      {"[copy]\nretries=101\n", false, 0, "[copy] retries: \"101\""},
      {"[copy]\nretries=-1\n", false, 0, "[copy] retries: \"-1\""},
      {"[copy]\nretries=three\n", false, 0, "[copy] retries: \"three\""},
      {"[copy]\ntrust_ensured_folders=true\nparallel=4\n", false, 0, "", true, 4},
      {"[copy]\ntrust_ensured_folders=0\nparallel=16\n", false, 0, "", false, 16},
      {"[copy]\ntrust_ensured_folders=\nparallel=\n", false, 0, ""},
      {"[copy]\ntrust_ensured_folders=always\n", false, 0, "[copy] trust_ensured_folders: \"always\""},
      {"[copy]\nparallel=0\n", false, 0, "[copy] parallel: \"0\""},
      {"[copy]\nparallel=17\n", false, 0, "[copy] parallel: \"17\""},
      {"[copy]\nparallel=four\n", false, 0, "[copy] parallel: \"four\""},
      {"[copy]\nread_ahead=false\n", false, 0, "", false, 1, false},
      {"[copy]\nread_ahead=0\n", false, 0, "", false, 1, false},
      {"[copy]\nread_ahead=true\n", false, 0, "", false, 1, true},
      {"[copy]\nread_ahead=sometimes\n", false, 0, "[copy] read_ahead: \"sometimes\""},
  };
  for (const auto& c : cases) {
    QTemporaryDir dir;
    const QString path = writeIni(dir, c.ini);
    const Settings s = Settings::load(path);
    EXPECT_EQ(s.skipIdentical, c.skipIdentical) << c.ini;
    EXPECT_EQ(s.retries, c.retries) << c.ini;
    EXPECT_EQ(s.trustEnsuredFolders, c.trustEnsuredFolders) << c.ini;
    EXPECT_EQ(s.parallel, c.parallel) << c.ini;
    EXPECT_EQ(s.readAhead, c.readAhead) << c.ini;
    // Tests the first character: an empty string means the row expects no message.
    if (*c.badKey) {
      // Both arguments go into one arg call, which fills the placeholders in a single pass, so a
      // percent sign and digit inside the path could not be replaced by the second argument.
      EXPECT_EQ(s.badValue, QStringLiteral("Ошибка настройки: в файле настроек \"%1\" неверное значение параметра %2")
                                .arg(path, QString::fromUtf8(c.badKey)))
          << c.ini;
    } else {
      EXPECT_EQ(s.badValue, "") << c.ini;
    }
  }
}

}  // namespace
}  // namespace diskferry
