// glib's headers name struct members "signals", a word Qt's headers take for a keyword: they go
// first.
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <optional>
#include <utility>

#include "auth/kept_sign_in.h"
#include "support/closed_port.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"
#include "support/random_bytes.h"

namespace diskferry {
namespace {

constexpr int kRunTimeoutMs = 120000;

using test::randomBytes;

qint64 requests(const QJsonObject& stats, const char* kind) {
  return stats.value(QStringLiteral("requests")).toObject().value(QLatin1String(kind)).toInteger();
}

struct Finished {
  int exitCode = -1;
  QString out;
  QString err;
};

// diskferry itself, run as a script would run it: in a working folder of its own, with a settings
// file (XDG_CONFIG_HOME) written for an emulator, inside the test's D-Bus session and keyring
// unless a test takes the Secret Service away.
class CopyCommandTest : public ::testing::Test {
 protected:
  explicit CopyCommandTest(test::EmulatorOptions options = {}) : m_emulator(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    m_emulator.createFolder(QStringLiteral("dest"));
    ASSERT_TRUE(QDir().mkpath(m_config.filePath(QStringLiteral("diskferry"))));
    ASSERT_TRUE(QFile::copy(m_emulator.settingsFile(), settingsFile()));
  }

  QString settingsFile() const { return m_config.filePath(QStringLiteral("diskferry/diskferry.ini")); }

  void setSetting(const QString& key, const QString& value) {
    QSettings ini(settingsFile(), QSettings::IniFormat);
    ini.setValue(key, value);
    ini.sync();
  }

  void writeFile(const QString& relative, const QByteArray& content) {
    const QString path = m_work.filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(content);
  }
  void writeList(const QStringList& lines) { writeFile(QStringLiteral("list.txt"), lines.join(u'\n').toUtf8()); }

  KeptSignIn keeper() const {
    const QSettings ini(settingsFile(), QSettings::IniFormat);
    return KeptSignIn(ini.value(QStringLiteral("disk/api_base")).toString(),
                      ini.value(QStringLiteral("oauth/client_id")).toString());
  }

  void start(QProcess& process, const QStringList& arguments, bool secretService = true,
             const QString& workingDirectory = {}) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), m_config.filePath(QStringLiteral("cache")));
    // A bus address that leads nowhere: no Secret Service can be asked.
    if (!secretService)
      environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + m_config.filePath(QStringLiteral("no-bus")));
    // No desktop session: nobody could be asked to unlock a keyring.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const QString& name : m_unset) environment.remove(name);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(workingDirectory.isEmpty() ? m_work.path() : workingDirectory);
    process.start(QStringLiteral(DISKFERRY_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
  }

  static Finished finish(QProcess& process) {
    EXPECT_TRUE(process.waitForFinished(kRunTimeoutMs)) << "diskferry did not end";
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    return {process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
  }

  Finished run(const QStringList& arguments, bool secretService = true) {
    QProcess process;
    start(process, arguments, secretService);
    return finish(process);
  }

  int uploadLinkRequests() const {
    int count = 0;
    for (const QByteArray& block : m_emulator.journalRequests())
      count += block.startsWith("GET /v1/disk/resources/upload?") ? 1 : 0;
    return count;
  }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_config;
  QTemporaryDir m_work;
  QStringList m_unset;  // variables taken out of the program's environment as well
};

// The service hands out upload addresses on a port where nobody listens.
class CopyCommandUnreachableUploadTest : public CopyCommandTest {
 protected:
  CopyCommandUnreachableUploadTest()
      : CopyCommandTest({.uploadAddress = QStringLiteral("https://127.0.0.1:%1").arg(test::closedLoopbackPort())}) {}
};

// stdout of a --json run, one object per line; a line that is no JSON object fails the test.
QList<QJsonObject> jsonLines(const QString& out) {
  QList<QJsonObject> objects;
  for (const QString& line : out.split(u'\n', Qt::SkipEmptyParts)) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(line.toUtf8(), &error);
    EXPECT_TRUE(document.isObject()) << line.toStdString() << ": " << error.errorString().toStdString();
    objects << document.object();
  }
  EXPECT_TRUE(out.endsWith(u'\n')) << out.toStdString();
  return objects;
}

TEST_F(CopyCommandTest, AListThatAllLandsEndsWithTheCounterLineAndExitZero) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QStringList lines = {QStringLiteral("Документы/отчёт за май.txt"), QStringLiteral("R&D/a+b #1.bin"),
                             QStringLiteral("plain.txt")};
  QList<QByteArray> contents;
  for (const QString& line : lines) {
    contents << randomBytes(3000 + contents.size());
    writeFile(line, contents.last());
  }
  writeList(lines);

  const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Скопировано: 3 из 3 файлов\n");
  EXPECT_EQ(run.err, "") << "no progress line while stderr is not a terminal";
  for (qsizetype i = 0; i < lines.size(); ++i)
    EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/") + lines.at(i)), contents.at(i)) << lines.at(i).toStdString();
}

// The switches as people type them: -v is --verbose (it once printed the version and copied nothing),
// -q --quiet, and a command's -h its own help.
TEST_F(CopyCommandTest, ShortSwitchesAreThoseOfTheShellsOwnTools) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("a.txt"), "a");
  writeList({QStringLiteral("a.txt")});
  const QStringList copy = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")};
  Finished run = this->run(copy + QStringList{QStringLiteral("-v")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Скопирован: a.txt → dest/a.txt\nСкопировано: 1 из 1 файлов\n");
  run = this->run(copy + QStringList{QStringLiteral("-q")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Скопировано: 1 из 1 файлов\n");
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/a.txt")), 2);
  run = this->run({QStringLiteral("copy"), QStringLiteral("-h")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(run.out.startsWith("Использование:\n  diskferry copy --to")) << run.out.toStdString();
}

TEST_F(CopyCommandTest, AMissingFileGetsItsErrorLineAndExitOne) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("a.txt"), "a");
  writeFile(QStringLiteral("b.txt"), "b");
  writeList({QStringLiteral("a.txt"), QStringLiteral("missing.txt"), QStringLiteral("b.txt")});

  const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, QStringLiteral("Ошибка копирования файла: missing.txt, ErrorMessage: Cannot open file \"%1\". "
                                    "No such file or directory\nСкопировано: 2 из 3 файлов\n")
                         .arg(QDir(m_work.path()).filePath(QStringLiteral("missing.txt"))));
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/b.txt")), "b");
}

// Without a usable token nothing is asked of the disk, and the line says how to get one.
TEST_F(CopyCommandTest, WithoutAUsableTokenNothingStartsAndTheLineNamesSignIn) {
  writeFile(QStringLiteral("a.txt"), "a");
  writeList({QStringLiteral("a.txt")});
  const struct {
    const char* what;
    bool secretService;
    QString expiry;
  } cases[] = {
      {"no Secret Service, no preset", false, {}},
      {"an empty keyring, no preset", true, {}},
      {"a preset that has expired, without a refresh token", true, QStringLiteral("2001-01-01T00:00:00Z")},
  };
  for (const auto& c : cases) {
    if (!c.expiry.isEmpty()) {
      setSetting(QStringLiteral("oauth/access_token"), QStringLiteral("stale"));
      setSetting(QStringLiteral("oauth/access_token_expiry"), c.expiry);
    }
    const Finished run =
        this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")}, c.secretService);
    EXPECT_EQ(run.exitCode, 2) << c.what;
    EXPECT_EQ(run.out, "") << c.what;
    EXPECT_TRUE(run.err.contains("diskferry sign-in")) << c.what << ": " << run.err.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), 1) << c.what << ": " << run.err.toStdString();
  }
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());
}

// An access token known to have expired is renewed with the refresh token, whether both came from the
// settings or from the kept sign-in, and the renewed set is kept where a Secret Service is; without
// one the run goes on all the same, silently. No token shows in the output.
TEST_F(CopyCommandTest, AnExpiredAccessTokenIsRenewedThroughTheRefreshGrantAndKeptAgain) {
  writeFile(QStringLiteral("a.txt"), "renewed");
  writeList({QStringLiteral("a.txt")});
  const struct {
    const char* what;
    bool fromSettings;
    bool secretService;
  } cases[] = {
      {"from the settings", true, true},
      {"from the kept sign-in", false, true},
      {"from the settings, without a Secret Service", true, false},
  };
  for (const auto& c : cases) {
    const test::TokenSet issued = m_emulator.obtainTokens();
    ASSERT_FALSE(issued.refreshToken.isEmpty());
    EXPECT_GE(m_emulator.expireTokens(), 1);
    const QString past = QDateTime::currentDateTimeUtc().addSecs(-3600).toString(Qt::ISODate);
    QString problem;
    setSetting(QStringLiteral("oauth/access_token"), c.fromSettings ? issued.accessToken : QString());
    setSetting(QStringLiteral("oauth/access_token_expiry"), c.fromSettings ? past : QString());
    setSetting(QStringLiteral("oauth/refresh_token"), c.fromSettings ? issued.refreshToken : QString());
    if (!c.fromSettings) {
      ASSERT_TRUE(
          keeper().keep({issued.accessToken, issued.refreshToken, QDateTime::fromString(past, Qt::ISODate)}, problem))
          << problem.toStdString();
    }
    const qint64 tokenRequests = requests(m_emulator.stats(), "token");

    const Finished run =
        this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")}, c.secretService);
    EXPECT_EQ(run.exitCode, 0) << c.what << ": " << run.err.toStdString();
    EXPECT_EQ(run.out, "Скопировано: 1 из 1 файлов\n") << c.what;
    EXPECT_EQ(run.err, "") << c.what;
    EXPECT_EQ(requests(m_emulator.stats(), "token"), tokenRequests + 1) << c.what << ": one renewal";
    for (const QString& token : {issued.accessToken, issued.refreshToken}) {
      EXPECT_FALSE(run.out.contains(token)) << c.what;
      EXPECT_FALSE(run.err.contains(token)) << c.what;
    }

    const std::optional<TokenSet> kept = keeper().load(problem);
    if (!c.secretService) {
      EXPECT_FALSE(kept) << c.what;
      continue;
    }
    ASSERT_TRUE(kept) << c.what << ": " << problem.toStdString();
    EXPECT_NE(kept->accessToken, issued.accessToken) << c.what;
    EXPECT_EQ(kept->refreshToken, issued.refreshToken) << c.what;
    ASSERT_TRUE(kept->accessTokenExpiry) << c.what;
    EXPECT_GT(*kept->accessTokenExpiry, QDateTime::currentDateTime()) << c.what;
    EXPECT_FALSE(run.out.contains(kept->accessToken)) << c.what;
    EXPECT_FALSE(run.err.contains(kept->accessToken)) << c.what;
    ASSERT_TRUE(keeper().forget(problem));
  }
}

// A token the service refuses before its expiry (revoked) is renewed once with the refresh grant and
// the run goes on as if nothing had happened; a renewal of the kept sign-in is kept again, one of the
// settings' token is not.
TEST_F(CopyCommandTest, ATokenTheServiceRefusesIsRenewedOnceAndTheRunGoesOn) {
  writeFile(QStringLiteral("a.txt"), "a");
  writeFile(QStringLiteral("b.txt"), "b");
  writeList({QStringLiteral("a.txt"), QStringLiteral("b.txt")});
  for (const bool fromSettings : {true, false}) {
    const char* what = fromSettings ? "from the settings" : "from the kept sign-in";
    const test::TokenSet issued = m_emulator.obtainTokens();
    ASSERT_GE(m_emulator.expireTokens(), 1);
    setSetting(QStringLiteral("oauth/access_token"), fromSettings ? issued.accessToken : QString());
    setSetting(QStringLiteral("oauth/refresh_token"), fromSettings ? issued.refreshToken : QString());
    QString problem;
    if (!fromSettings) {
      ASSERT_TRUE(
          keeper().keep({issued.accessToken, issued.refreshToken, QDateTime::currentDateTime().addDays(1)}, problem))
          << problem.toStdString();
    }
    const qint64 tokenRequests = requests(m_emulator.stats(), "token");

    const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
    EXPECT_EQ(run.exitCode, 0) << what << ": " << run.out.toStdString() << run.err.toStdString();
    EXPECT_EQ(run.out, "Скопировано: 2 из 2 файлов\n") << what;
    EXPECT_EQ(run.err, "") << what;
    EXPECT_EQ(requests(m_emulator.stats(), "token"), tokenRequests + 1) << what << ": one renewal";
    EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/b.txt")), "b") << what;

    const std::optional<TokenSet> kept = keeper().load(problem);
    EXPECT_EQ(kept.has_value(), !fromSettings) << what;
    if (!kept) continue;
    EXPECT_NE(kept->accessToken, issued.accessToken) << what;
    ASSERT_TRUE(keeper().forget(problem));
  }
}

// When the refused token cannot be renewed (no refresh token, or one the service refuses) the run
// stops at its first refusal with one line that says to sign in again, and exits with 4.
TEST_F(CopyCommandTest, ARefusedTokenThatCannotBeRenewedStopsTheRunWithExitFour) {
  const QStringList lines = {QStringLiteral("a.txt"), QStringLiteral("b.txt"), QStringLiteral("c.txt")};
  for (const QString& line : lines) writeFile(line, "x");
  writeList(lines);
  for (const char* refreshToken : {"", "unknown"}) {
    setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
    setSetting(QStringLiteral("oauth/refresh_token"), QLatin1String(refreshToken));
    ASSERT_GE(m_emulator.expireTokens(), 1);
    m_emulator.clearJournal();

    const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")}, false);
    EXPECT_EQ(run.exitCode, 4) << refreshToken << ": " << run.out.toStdString();
    EXPECT_EQ(run.out, "") << refreshToken;
    EXPECT_TRUE(run.err.endsWith("выполните diskferry sign-in\n")) << refreshToken << ": " << run.err.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), 1) << refreshToken << ": " << run.err.toStdString();
    // Nothing after the first item's folder: its listing, and the creation its chain tries after a
    // failed listing.
    int diskRequests = 0;
    for (const QByteArray& block : m_emulator.journalRequests()) diskRequests += block.contains(" /v1/disk/") ? 1 : 0;
    EXPECT_LE(diskRequests, 2) << refreshToken << ": " << m_emulator.journal().constData();
    EXPECT_EQ(uploadLinkRequests(), 0) << refreshToken;
  }
}

// With the service's address on a port where nobody listens, the run ends with one line that names the
// address, after the retries asked for, instead of a line for every file.
TEST_F(CopyCommandTest, AnUnreachableServiceEndsTheRunWithOneLine) {
  const QString apiBase = QStringLiteral("https://127.0.0.1:%1").arg(test::closedLoopbackPort());
  setSetting(QStringLiteral("disk/api_base"), apiBase);
  setSetting(QStringLiteral("oauth/access_token"), QStringLiteral("token"));
  const QStringList lines = {QStringLiteral("a.txt"), QStringLiteral("d/b.txt"), QStringLiteral("c.txt")};
  for (const QString& line : lines) writeFile(line, "x");
  writeList(lines);
  for (const char* retries : {"0", "1"}) {
    const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                                    QStringLiteral("--retries"), QLatin1String(retries)},
                                   false);
    EXPECT_EQ(run.exitCode, 1) << retries;
    EXPECT_EQ(run.out, "") << retries;
    EXPECT_EQ(run.err, QStringLiteral("Не удалось соединиться с %1 (Socket Error # 111: Connection refused): "
                                      "проверьте сеть и параметр [disk] api_base\n")
                           .arg(apiBase))
        << retries;
  }
  // A dry run that reads the disk ends the same way, not with a line for every file.
  const Finished dryRun = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                                     QStringLiteral("--skip-identical"), QStringLiteral("--dry-run")},
                                    false);
  EXPECT_EQ(dryRun.exitCode, 1);
  EXPECT_EQ(dryRun.out, "");
  EXPECT_EQ(dryRun.err, QStringLiteral("Не удалось соединиться с %1 (Socket Error # 111: Connection refused): "
                                       "проверьте сеть и параметр [disk] api_base\n")
                            .arg(apiBase));
  // A script reading JSON is told the same in the summary: stdout is not left empty.
  const Finished json = this->run(
      {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--json")}, false);
  EXPECT_EQ(json.exitCode, 1);
  const QList<QJsonObject> objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), 1) << json.out.toStdString();
  EXPECT_EQ(objects.at(0).value("type"), QJsonValue("summary"));
  EXPECT_EQ(objects.at(0).value("copied"), QJsonValue(0));
  EXPECT_TRUE(objects.at(0).value("error").toString().startsWith(QStringLiteral("Не удалось соединиться с ")))
      << json.out.toStdString();
}

// The second run of the same list uploads only what changed: a file of the same size with other
// bytes and a file that grew; the unchanged one is counted as copied without an upload.
TEST_F(CopyCommandTest, SkipIdenticalOnASecondRunUploadsOnlyTheChangedFiles) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QStringList lines = {QStringLiteral("same.txt"), QStringLiteral("Фото/other bytes.bin"),
                             QStringLiteral("grown.txt")};
  for (const QString& line : lines) writeFile(line, randomBytes(200000));
  writeList(lines);
  const QStringList copy = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                            QStringLiteral("--skip-identical")};
  ASSERT_EQ(run(copy).exitCode, 0);

  const QByteArray otherBytes = randomBytes(200000);
  writeFile(lines.at(1), otherBytes);
  QByteArray grown = m_emulator.readFile(QStringLiteral("dest/grown.txt"));
  grown.append('+');
  writeFile(lines.at(2), grown);
  const Finished second = run(copy);
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "Скопировано: 3 из 3 файлов\nБез изменений, не отправлено: 1 из 3 файлов\n");
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/same.txt")), 1);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/Фото/other bytes.bin")), 2);
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/grown.txt")), 2);
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/Фото/other bytes.bin")), otherBytes);
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/grown.txt")), grown);
}

// The upload link fails twice with 503 and Retry-After: two retries outlast it, one does not; each
// attempt asks a link of its own, and only the last failure is told, with its reason. --verbose tells
// each retry as its pause begins.
TEST_F(CopyCommandTest, RetriesOutlastTwo503sOrGiveUpWithTheLastFailure) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("f.txt"), "retried");
  writeList({QStringLiteral("f.txt")});
  const struct {
    const char* retries;
    int exitCode;
    int linkRequests;
    const char* out;
  } cases[] = {
      {"2", 0, 3, "Скопировано: 1 из 1 файлов\n"},
      {"1", 1, 2, "Ошибка копирования файла: f.txt: HTTP/1.1 503 Service Unavailable\nСкопировано: 0 из 1 файлов\n"},
  };
  for (const auto& c : cases) {
    m_emulator.clearJournal();
    ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
        R"({"method": "GET", "path": "/v1/disk/resources/upload", "times": 2, "status": 503, "retry_after": 1})")));
    const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                                    QStringLiteral("--retries"), QLatin1String(c.retries)});
    EXPECT_EQ(run.exitCode, c.exitCode) << c.retries;
    EXPECT_EQ(run.out, QString::fromUtf8(c.out)) << c.retries;
    EXPECT_EQ(uploadLinkRequests(), c.linkRequests) << c.retries;
    m_emulator.clearFaults();
  }
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/f.txt")), "retried");
  m_emulator.clearFaults();
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(
      R"({"method": "GET", "path": "/v1/disk/resources/upload", "times": 2, "status": 503, "retry_after": 1})")));
  const Finished verbose = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                                      QStringLiteral("--retries"), QStringLiteral("2"), QStringLiteral("-v")});
  EXPECT_EQ(verbose.exitCode, 0);
  const QStringList told = verbose.out.split(u'\n');
  ASSERT_EQ(told.size(), 5) << verbose.out.toStdString();
  for (int attempt = 2; attempt <= 3; ++attempt)
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Повтор через [0-9]+,[0-9] с \\(попытка %1 из 3\\): f.txt: HTTP/1.1 503 "
                                                  "Service Unavailable$")
                                       .arg(attempt))
                    .match(told.at(attempt - 2))
                    .hasMatch())
        << told.at(attempt - 2).toStdString();
  EXPECT_EQ(told.at(2), "Скопирован: f.txt → dest/f.txt");
}

// An upload answered 201 that never stored the file (a stray answer taken for it does the same) is a
// failed file, found by the folder's listing after its last upload; under --retries it is sent again
// and checked again. --no-verify believes the answer.
TEST_F(CopyCommandTest, AFileToldStoredThatIsNotOnTheDiskFails) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  for (const char* name : {"a.txt", "lost.txt", "c.txt"}) writeFile(QLatin1String(name), randomBytes(5000));
  writeList({QStringLiteral("a.txt"), QStringLiteral("lost.txt"), QStringLiteral("c.txt")});
  const QString lostLine = QStringLiteral("Файл не прошёл проверку на Диске: lost.txt: нет на Диске после загрузки");
  const struct {
    QStringList options;
    int exitCode;
    QString out;
    int lostUploads;  // that reached the disk
  } cases[] = {
      {{QStringLiteral("--no-verify")}, 0, QStringLiteral("Скопировано: 3 из 3 файлов\n"), 0},
      {{}, 1, lostLine + QStringLiteral("\nСкопировано: 2 из 3 файлов\n"), 0},
      {{QStringLiteral("--parallel"), QStringLiteral("1")}, 1, lostLine + QStringLiteral("\nСкопировано: 2 из 3 файлов\n"), 0},
      {{QStringLiteral("--retries"), QStringLiteral("1")}, 0, QStringLiteral("Скопировано: 3 из 3 файлов\n"), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.join(u' ').toStdString());
    ASSERT_TRUE(QDir(m_emulator.localPath(QStringLiteral("dest"))).removeRecursively());
    m_emulator.createFolder(QStringLiteral("dest"));
    // The upload of lost.txt is answered 201 and not carried out.
    ASSERT_TRUE(m_emulator.addFault(
        QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "contains": "lost.txt", "status": 201})")));
    const Finished run = this->run(QStringList{QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")} +
                                   c.options);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(m_emulator.exists(QStringLiteral("dest/lost.txt")), c.lostUploads > 0);
    m_emulator.clearFaults();
  }

  // --json tells each file's check.
  ASSERT_TRUE(QDir(m_emulator.localPath(QStringLiteral("dest"))).removeRecursively());
  m_emulator.createFolder(QStringLiteral("dest"));
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "contains": "lost.txt", "status": 201})")));
  const Finished json = run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--json")});
  EXPECT_EQ(json.exitCode, 1);
  const QList<QJsonObject> objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), 4);
  EXPECT_EQ(objects.at(0).value("verified"), QJsonValue(true));
  EXPECT_EQ(objects.at(1).value("outcome"), QJsonValue("failed"));
  EXPECT_EQ(objects.at(1).value("error"), QJsonValue("нет на Диске после загрузки"));
  EXPECT_EQ(objects.at(1).value("verified"), QJsonValue(false));
  EXPECT_EQ(objects.at(3).value("copied"), QJsonValue(2));
}

// A service that accepts each upload (202) and stores it a moment later: every file is checked once its
// operation tells success, never failed for not being there yet; one listing per folder, one question
// per file.
TEST_F(CopyCommandTest, AFileAcceptedToBeStoredLaterIsCheckedOnceStored) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  QStringList lines;
  for (int i = 0; i < 6; ++i) {
    lines << QStringLiteral("%1/f%2.bin").arg(i % 2 ? QStringLiteral("odd") : QStringLiteral("even")).arg(i);
    writeFile(lines.last(), randomBytes(2000 + i));
  }
  writeList(lines);
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "times": 6, "accepted_store_ms": 60})")));
  const QJsonObject before = m_emulator.stats();
  const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  EXPECT_EQ(run.exitCode, 0) << run.out.toStdString();
  EXPECT_EQ(run.out, "Скопировано: 6 из 6 файлов\n");
  const QJsonObject after = m_emulator.stats();
  EXPECT_EQ(requests(after, "operation") - requests(before, "operation"), 6);
  int checkListings = 0;
  for (const QByteArray& block : m_emulator.journalRequests())
    checkListings += block.startsWith("GET /v1/disk/resources?path=dest/") && block.contains("fields=") ? 1 : 0;
  EXPECT_EQ(checkListings, 2) << "one listing per folder";
}

// SIGINT and SIGTERM act as Stop: one file after the other, the upload under way is cut at once, its
// line says it was interrupted (not how the connection ended), and the interruption line follows once.
// While it ran, no widget, GUI or web engine library was in the process.
TEST_F(CopyCommandTest, ASignalMidUploadCutsItAndEndsTheRunWithoutAnyWindowLibraryLoaded) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("a.bin"), randomBytes(100000));
  writeFile(QStringLiteral("b.bin"), randomBytes(100));
  writeList({QStringLiteral("a.bin"), QStringLiteral("b.bin")});
  for (const int signal : {SIGINT, SIGTERM}) {
    m_emulator.clearJournal();
    // The service holds the answer long after the file's bytes have arrived.
    ASSERT_TRUE(m_emulator.addFault(
        QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "delay_after_body_ms": 60000})")));
    QProcess process;
    start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                    QStringLiteral("--parallel"), QStringLiteral("1")});
    const QDeadlineTimer deadline(30000);
    while (m_emulator.uploadCount(QStringLiteral("dest/a.bin")) == 0 && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_EQ(m_emulator.uploadCount(QStringLiteral("dest/a.bin")), 1) << "the upload did not begin";

    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    ASSERT_TRUE(maps.open(QIODevice::ReadOnly));
    const QByteArray mapped = maps.readAll();
    EXPECT_TRUE(mapped.contains("libQt6Core.so"));
    for (const char* library : {"libQt6Gui", "libQt6Widgets", "libQt6WebEngine", "libQt6OpenGL", "diskferry-window"})
      EXPECT_FALSE(mapped.contains(library)) << library;

    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), signal), 0);
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 128 + signal) << "as shells expect of a program a signal ended";
    EXPECT_EQ(run.out,
              "Копирование файла прервано: a.bin\n"
              "Операция копирования прервана пользователем\n"
              "Скопировано: 0 из 2 файлов\n")
        << signal;
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/b.bin")), 0);
    m_emulator.clearFaults();
  }
}

// A signal ends the run at once while it waits for a read asked ahead that the service holds: a folder
// listing of a second run, or a level listing that the next line waits for in its turn. Neither wait
// once looked at the Stop: the first ended when the service answered, the second never.
TEST_F(CopyCommandTest, ASignalEndsTheRunWhileAReadAskedAheadIsHeld) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const struct {
    const char* name;
    QStringList options;
    const char* fault;
    const char* heldRequest;  // the journal's start of the request held
  } rows[] = {
      {"a folder listing of a second run",
       {QStringLiteral("--skip-identical")},
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b&fields=","delay_ms":25000})",
       "GET /v1/disk/resources?path=dest/b&fields="},
      {"a folder listing of a dry run",
       {QStringLiteral("--skip-identical"), QStringLiteral("--dry-run")},
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b&fields=","delay_ms":25000})",
       "GET /v1/disk/resources?path=dest/b&fields="},
      {"a level listing the next line waits for",
       {QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--no-trust-ensured-folders")},
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b","delay_ms":25000})",
       "GET /v1/disk/resources?path=dest/b "},
  };
  writeFile(QStringLiteral("a/1.txt"), "one");
  writeFile(QStringLiteral("b/2.txt"), "two");
  writeList({QStringLiteral("a/1.txt"), QStringLiteral("b/2.txt")});
  m_emulator.createFolder(QStringLiteral("dest/a"));
  m_emulator.createFolder(QStringLiteral("dest/b"));
  for (const auto& row : rows) {
    m_emulator.clearJournal();
    ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(row.fault))) << row.name;
    QProcess process;
    start(process, QStringList{QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")} + row.options);
    const auto held = [this, &row] {
      for (const QByteArray& block : m_emulator.journalRequests())
        if (block.startsWith(row.heldRequest)) return true;
      return false;
    };
    const QDeadlineTimer deadline(30000);
    while (!held() && !deadline.hasExpired()) QThread::msleep(20);
    ASSERT_TRUE(held()) << row.name << ": the read was not asked";
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    if (!process.waitForFinished(10000)) {
      ADD_FAILURE() << row.name << ": the run did not end after the signal";
      process.kill();
      process.waitForFinished();
    }
    EXPECT_EQ(process.exitCode(), 130) << row.name;
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/b/2.txt")), 0) << row.name;
    m_emulator.clearFaults();
  }
}

// A service that hands out a new refresh token with each renewal ends the old one: a sign-in renewed
// from the settings' refresh token, with no keyring to keep it in (cron on a server), goes back into
// the settings file, or the next run could not renew at all.
class CopyCommandRotatingTest : public CopyCommandTest {
 protected:
  CopyCommandRotatingTest() : CopyCommandTest({.rotateRefreshTokens = true}) {}
};

TEST_F(CopyCommandRotatingTest, ARotatedRefreshTokenOfTheSettingsIsWrittenBackForTheNextRun) {
  writeFile(QStringLiteral("a.txt"), "rotated");
  writeList({QStringLiteral("a.txt")});
  const test::TokenSet issued = m_emulator.obtainTokens();
  setSetting(QStringLiteral("oauth/access_token"), QString());
  setSetting(QStringLiteral("oauth/refresh_token"), issued.refreshToken);
  {
    QFile ini(settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("; kept as the user wrote it\n");
  }
  QString previous = issued.refreshToken;
  for (int run = 1; run <= 2; ++run) {
    const Finished copied = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")}, false);
    EXPECT_EQ(copied.exitCode, 0) << run << ": " << copied.err.toStdString();
    EXPECT_EQ(copied.err, "") << run;
    const QSettings ini(settingsFile(), QSettings::IniFormat);
    const QString written = ini.value(QStringLiteral("oauth/refresh_token")).toString();
    EXPECT_FALSE(written.isEmpty()) << run;
    EXPECT_NE(written, previous) << run << ": the rotated refresh token was not written back";
    previous = written;
  }
  QFile ini(settingsFile());
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  EXPECT_TRUE(ini.readAll().contains("; kept as the user wrote it"));
  EXPECT_EQ(ini.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                  QFileDevice::WriteUser),
            QFileDevice::Permissions());
}

// Side by side, a signal cuts every upload in flight: each one's line says it was interrupted, in list
// order, and the interruption line follows once. The folders made for the first items are not listed again.
TEST_F(CopyCommandTest, ParallelCopyTrustsItsFoldersAndASignalCutsEveryUploadInFlight) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QStringList lines = {QStringLiteral("d/a.bin"), QStringLiteral("d/b.bin"), QStringLiteral("d/c.bin"),
                             QStringLiteral("d/e.bin")};
  for (const QString& line : lines) writeFile(line, randomBytes(50000));
  writeList(lines);
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"PUT","path":"/upload-target/","times":2,"delay_after_body_ms":60000})")));
  QProcess process;
  start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--parallel"),
                  QStringLiteral("2")});
  const QDeadlineTimer deadline(30000);
  const auto begun = [this] {
    return m_emulator.uploadCount(QStringLiteral("dest/d/a.bin")) +
           m_emulator.uploadCount(QStringLiteral("dest/d/b.bin"));
  };
  while (begun() < 2 && !deadline.hasExpired()) QThread::msleep(20);
  ASSERT_EQ(begun(), 2) << "the two uploads did not begin";

  ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_EQ(run.out,
            "Копирование файла прервано: d/a.bin\n"
            "Копирование файла прервано: d/b.bin\n"
            "Операция копирования прервана пользователем\n"
            "Скопировано: 0 из 4 файлов\n");
  int listings = 0;
  for (const QByteArray& block : m_emulator.journalRequests())
    listings += block.startsWith("GET /v1/disk/resources?path=") ? 1 : 0;
  EXPECT_EQ(listings, 2) << "dest and dest/d, once each";
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/d/c.bin")), 0);
}

// On a terminal the progress line is drawn on stderr and taken away before each line of output; the
// other tests, with stderr a pipe, find none there. One file after the other, it tells the rate. script(1) gives the
// program a terminal.
TEST_F(CopyCommandTest, OnATerminalTheProgressLineIsDrawnInPlace) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("big.bin"), randomBytes(4 * 1024 * 1024));
  writeFile(QStringLiteral("small.txt"), "s");
  writeList({QStringLiteral("big.bin"), QStringLiteral("missing.txt"), QStringLiteral("small.txt")});
  // The big file's answer waits: the line is redrawn while the program waits for it.
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method": "PUT", "path": "/upload-target/", "delay_after_body_ms": 700})")));
  const QString command = QStringLiteral("'%1' copy --to dest --parallel 1").arg(QStringLiteral(DISKFERRY_PROGRAM));
  QProcess terminal;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
  environment.insert(QStringLiteral("COLUMNS"), QStringLiteral("100"));
  terminal.setProcessEnvironment(environment);
  terminal.setWorkingDirectory(m_work.path());
  terminal.start(QStringLiteral("script"), {QStringLiteral("--quiet"), QStringLiteral("--return"),
                                            QStringLiteral("--command"), command, QStringLiteral("/dev/null")});
  ASSERT_TRUE(terminal.waitForFinished(kRunTimeoutMs));
  const QString shown = QString::fromUtf8(terminal.readAllStandardOutput());
  EXPECT_EQ(terminal.exitCode(), 1) << shown.toStdString();
  EXPECT_TRUE(shown.contains("\r[1/3] big.bin  ")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(" из 4,0 МиБ  ")) << shown.toStdString();
  EXPECT_TRUE(shown.contains("\r[3/3] small.txt\x1b[K")) << shown.toStdString();
  // Each line of output begins where the progress line was taken away.
  EXPECT_TRUE(shown.contains("\r\x1b[KОшибка копирования файла: missing.txt, ErrorMessage: ")) << shown.toStdString();
  EXPECT_TRUE(shown.contains(QRegularExpression(QStringLiteral("(\r\x1b\\[K|\n)Скопировано: 2 из 3 файлов"))))
      << shown.toStdString();
}

TEST_F(CopyCommandTest, DryRunShowsEachLineAndItsRemotePathWithoutAnyRequest) {
  const QStringList lines = {QStringLiteral("a/b.txt"), QStringLiteral("Фото/с\tтабом.jpg"), QStringLiteral("c.txt")};
  for (const QString& line : lines) writeFile(line, "x");
  writeList(lines);
  // As find writes them: a "./" and a doubled "/" name no folder of their own.
  writeFile(QStringLiteral("list.txt"), "a/b.txt\nФото/с\tтабом.jpg\nc.txt\n./a/b.txt\n.//a//./b.txt\n");
  const Finished run = this->run(
      {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("A/B"), QStringLiteral("--dry-run")}, false);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out,
            "a/b.txt\tA/B/a/b.txt\n"
            "Фото/с\\tтабом.jpg\tA/B/Фото/с\\tтабом.jpg\n"
            "c.txt\tA/B/c.txt\n"
            "./a/b.txt\tA/B/a/b.txt\n"
            ".//a//./b.txt\tA/B/a/b.txt\n");
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());
}

// A line the run would not copy gets a third field that says why, and the dry run exits with 1; --quiet
// shows only those lines, --json gives every line as an object. Blank lines are no items.
TEST_F(CopyCommandTest, DryRunNamesEachLineTheRunWouldNotCopy) {
  writeFile(QStringLiteral("ok.txt"), "ok");
  ASSERT_TRUE(QDir(m_work.path()).mkdir(QStringLiteral("folder")));
  writeFile(QStringLiteral("list.txt"), "ok.txt\nmissing.txt\n\nfolder\n../up.txt\n");
  const QStringList dryRun = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("A"),
                              QStringLiteral("--dry-run")};
  const QString problems = QStringLiteral(
      "missing.txt\tA/missing.txt\tфайла нет\n"
      "folder\tA/folder\tне обычный файл\n"
      "../up.txt\tA/../up.txt\tв папке на Диске будет уровень «..»\n");

  Finished run = this->run(dryRun, false);
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_EQ(run.out, QStringLiteral("ok.txt\tA/ok.txt\n") + problems);

  run = this->run(dryRun + QStringList{QStringLiteral("--quiet")}, false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, problems);

  run = this->run(dryRun + QStringList{QStringLiteral("--json")}, false);
  EXPECT_EQ(run.exitCode, 1);
  const QList<QJsonObject> objects = jsonLines(run.out);
  ASSERT_EQ(objects.size(), 5) << run.out.toStdString();
  EXPECT_EQ(
      objects.at(0),
      (QJsonObject{
          {"type", "item"}, {"line", 1}, {"local", "ok.txt"}, {"remote", "A/ok.txt"}, {"problem", QJsonValue::Null}}));
  EXPECT_EQ(
      objects.at(2),
      (QJsonObject{
          {"type", "item"}, {"line", 4}, {"local", "folder"}, {"remote", "A/folder"}, {"problem", "не обычный файл"}}));
  EXPECT_EQ(objects.at(4), (QJsonObject{{"type", "summary"}, {"total", 4}, {"problems", 3}, {"empty_lines", 1}}));
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());
}

// A line that the run would refuse, another file onto an earlier line's remote file, is flagged.
TEST_F(CopyCommandTest, DryRunFlagsAnotherFileOntoAnEarlierLinesRemoteFile) {
  const QString absolute = m_work.filePath(QStringLiteral("a.txt"));
  const QString relative = absolute.mid(1);
  writeFile(QStringLiteral("a.txt"), "first");
  writeFile(relative, "second");
  writeList({absolute, relative, absolute});
  const Finished run = this->run(
      {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("A"), QStringLiteral("--dry-run")}, false);
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  const QString remote = QStringLiteral("A/") + relative;
  EXPECT_EQ(run.out, absolute + u'\t' + remote + u'\n' + relative + u'\t' + remote +
                         QStringLiteral("\tтот же файл на Диске, что у строки 1, а файл другой\n") + absolute + u'\t' +
                         remote + u'\n');
}

// The requests of a dry run that reads the disk: GETs of listings and of files, nothing else (no upload
// link, no folder made, no upload). The first that is not, or nothing.
std::optional<QByteArray> notARead(const QList<QByteArray>& requests) {
  for (const QByteArray& block : requests)
    if (!block.startsWith("GET /v1/disk/resources?path=")) return block.left(block.indexOf('\n'));
  return std::nullopt;
}

// After a first run, one file changed and one added: the dry run of a second run skipping identical
// files marks exactly those two to be sent and the others unchanged, reading the disk and nothing
// more, in text and in --json; the second run then sends exactly what it said.
TEST_F(CopyCommandTest, DryRunWithSkipIdenticalTellsWhatASecondRunWouldSendAndOnlyReads) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QStringList first = {QStringLiteral("same.txt"), QStringLiteral("Фото/changed.bin"),
                             QStringLiteral("Фото/same too.bin"), QStringLiteral("deep/a/b/same.txt")};
  for (const QString& line : first) writeFile(line, randomBytes(20000));
  writeList(first);
  const QStringList copy = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                            QStringLiteral("--skip-identical")};
  ASSERT_EQ(run(copy).exitCode, 0);

  // The same size with other bytes: only its SHA-256 tells it apart.
  writeFile(first.at(1), randomBytes(20000));
  writeFile(QStringLiteral("Фото/added.bin"), "added");
  const QStringList second = first + QStringList{QStringLiteral("Фото/added.bin")};
  writeList(second);
  m_emulator.clearJournal();
  const Finished text = run(copy + QStringList{QStringLiteral("--dry-run")});
  EXPECT_EQ(text.exitCode, 0) << text.err.toStdString();
  EXPECT_EQ(text.out,
            "same.txt\tdest/same.txt\tбез изменений\n"
            "Фото/changed.bin\tdest/Фото/changed.bin\tотправится\n"
            "Фото/same too.bin\tdest/Фото/same too.bin\tбез изменений\n"
            "deep/a/b/same.txt\tdest/deep/a/b/same.txt\tбез изменений\n"
            "Фото/added.bin\tdest/Фото/added.bin\tотправится\n"
            "Отправится: 2, без изменений: 3, не отправится: 0\n");
  EXPECT_EQ(text.err, "");
  // One listing per folder, and nothing but reads.
  const QList<QByteArray> requests = m_emulator.journalRequests();
  EXPECT_EQ(requests.size(), 3);
  EXPECT_EQ(notARead(requests), std::nullopt);

  const Finished json = run(copy + QStringList{QStringLiteral("--dry-run"), QStringLiteral("--json")});
  EXPECT_EQ(json.exitCode, 0) << json.err.toStdString();
  const QList<QJsonObject> objects = jsonLines(json.out);
  ASSERT_EQ(objects.size(), 6) << json.out.toStdString();
  EXPECT_EQ(objects.at(0), (QJsonObject{{"type", "item"},
                                        {"line", 1},
                                        {"local", "same.txt"},
                                        {"remote", "dest/same.txt"},
                                        {"plan", "unchanged"},
                                        {"problem", QJsonValue::Null}}));
  EXPECT_EQ(objects.at(4).value("plan"), QJsonValue("send"));
  EXPECT_EQ(objects.at(4).value("remote"), QJsonValue("dest/Фото/added.bin"));
  EXPECT_EQ(objects.at(5), (QJsonObject{{"type", "summary"},
                                        {"total", 5},
                                        {"send", 2},
                                        {"unchanged", 3},
                                        {"problems", 0},
                                        {"interrupted", false},
                                        {"empty_lines", 0}}));
  EXPECT_EQ(notARead(m_emulator.journalRequests()), std::nullopt);
  // Since the journal was cleared: nothing sent by the dry runs, then by the run exactly what they told.
  for (const QString& line : second)
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/") + line), 0) << line.toStdString();
  const Finished real = run(copy);
  EXPECT_EQ(real.exitCode, 0) << real.err.toStdString();
  EXPECT_EQ(real.out, "Скопировано: 5 из 5 файлов\nБез изменений, не отправлено: 3 из 5 файлов\n");
  const QList<int> sent = {0, 1, 0, 0, 1};
  for (qsizetype i = 0; i < second.size(); ++i)
    EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/") + second.at(i)), sent.at(i)) << second.at(i).toStdString();
}

// A folder missing on the disk holds nothing to compare with: its lines would be sent, and it is not
// made. A line the run would fail still says why, as does one whose folder could not be listed; the
// dry run then exits 1. --quiet leaves out the lines that would not fail, not the summary. Without a
// sign-in it cannot start (2), while the dry run that reads nothing still needs none. A digest cache it
// cannot read is left as it is.
TEST_F(CopyCommandTest, DryRunWithSkipIdenticalMarksMissingFoldersAndTellsWhyALineWouldFail) {
  writeFile(QStringLiteral("new/a.txt"), "a");
  writeFile(QStringLiteral("new/deeper/b.txt"), "b");
  writeFile(QStringLiteral("broken/c.txt"), "c");
  writeList({QStringLiteral("new/a.txt"), QStringLiteral("missing.txt"), QStringLiteral("new/deeper/b.txt"),
             QStringLiteral("broken/c.txt")});
  m_emulator.createFolder(QStringLiteral("dest/broken"));
  const QStringList dryRun = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                              QStringLiteral("--skip-identical"), QStringLiteral("--dry-run")};

  Finished run = this->run(dryRun, false);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.err.contains("diskferry sign-in")) << run.err.toStdString();
  run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--dry-run")},
                  false);
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());

  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QString cache = m_config.filePath(QStringLiteral("cache/diskferry/digests"));
  ASSERT_TRUE(QDir().mkpath(QFileInfo(cache).path()));
  {
    QFile file(cache);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a cache\n");
  }
  ASSERT_TRUE(QFile::setPermissions(cache, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
  // Asked ahead and asked again in its turn: the listing fails both times.
  ASSERT_TRUE(m_emulator.addFault(
      R"({"method":"GET","path":"/v1/disk/resources?path=dest/broken&fields=","status":500,"times":2})"));
  m_emulator.clearJournal();
  run = this->run(dryRun);
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  const QStringList lines = run.out.split(u'\n');
  ASSERT_EQ(lines.size(), 7) << run.out.toStdString();
  EXPECT_EQ(
      lines.at(0),
      QStringLiteral("Кэш контрольных сумм %1 не прочитан: это не файл кэша; пробный запуск его не меняет").arg(cache));
  EXPECT_EQ(lines.at(1), "new/a.txt\tdest/new/a.txt\tотправится");
  EXPECT_EQ(lines.at(2), "missing.txt\tdest/missing.txt\tфайла нет");
  EXPECT_EQ(lines.at(3), "new/deeper/b.txt\tdest/new/deeper/b.txt\tотправится");
  EXPECT_TRUE(lines.at(4).startsWith("broken/c.txt\tdest/broken/c.txt\tпапка на Диске не прочитана: "))
      << lines.at(4).toStdString();
  EXPECT_EQ(lines.at(5), "Отправится: 2, без изменений: 0, не отправится: 2");
  EXPECT_EQ(notARead(m_emulator.journalRequests()), std::nullopt);
  EXPECT_FALSE(m_emulator.exists(QStringLiteral("dest/new")));
  QFile file(cache);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  EXPECT_EQ(file.readAll(), "not a cache\n");
  m_emulator.clearFaults();

  run = this->run(dryRun + QStringList{QStringLiteral("--quiet")});
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_TRUE(
      run.out.endsWith("missing.txt\tdest/missing.txt\tфайла нет\n"
                       "Отправится: 3, без изменений: 0, не отправится: 1\n"))
      << run.out.toStdString();
}

TEST_F(CopyCommandTest, UsageMistakesListsAndHelpEndWithTheirCodes) {
  writeFile(QStringLiteral("empty.txt"), "");
  writeFile(QStringLiteral("a.txt"), "a");
  writeFile(QStringLiteral("nul.txt"), QByteArray("a.txt\n\0\nsub/b.txt\n", 18));
  writeFile(QStringLiteral("blank.txt"), "\n\r\n");
  // A link planted where the log is to go is not followed.
  writeFile(QStringLiteral("victim.txt"), "untouched");
  ASSERT_TRUE(QFile::link(m_work.filePath(QStringLiteral("victim.txt")), m_work.filePath(QStringLiteral("linked.log"))));
  const struct {
    QStringList arguments;
    int exitCode;
    const char* out;  // the start of stdout
    const char* err;  // a part of stderr
  } cases[] = {
      {{"copy"}, 2, "", "--to"},
      {{"copy", "--to", "dest", "--bogus"}, 2, "", "«--bogus»"},
      {{"copy", "--to", "dest", "--list", "nowhere.txt"}, 2, "", "Список файлов для копирования не найден!"},
      // A script reading JSON gets a summary that says why nothing was done.
      {{"copy", "--to", "dest", "--list", "nowhere.txt", "--json"},
       2,
       R"j({"type":"summary","total":0,"copied":0,"failed":0,"interrupted":false,"empty_lines":0,"error":"Ошибка )j"
       R"j(копирования. Список файлов для копирования не найден! (nowhere.txt)"})j"
       "\n",
       "Список файлов для копирования не найден!"},
      {{"copy", "--to", "dest", "--list", "empty.txt"}, 0, "Отсутствуют данные для копирования\n", ""},
      {{"copy", "--to", "dest", "--list", "blank.txt"},
       0,
       "Пустые строки списка пропущены: 2\nОтсутствуют данные для копирования\n",
       ""},
      {{"copy", "--to", "dest", "--list", "empty.txt", "--json"},
       0,
       R"({"type":"summary","total":0,"copied":0,"failed":0,"interrupted":false,"empty_lines":0})"
       "\n",
       ""},
      {{"copy", "--to", "dest", "--log-file", "no/such/folder/run.log"}, 2, "", "«no/such/folder/run.log» не открыт"},
      {{"copy", "--to", "dest", "--log-file", "linked.log"}, 2, "", "«linked.log» не открыт: это ссылка"},
      // Not the window started with a switch it would ignore.
      {{"--foo"}, 2, "", "неизвестный параметр «--foo»"},
      {{"-V"}, 0, "diskferry " DISKFERRY_VERSION "\n", ""},
      {{"copy", "--to", "dest", "--list", "nul.txt"},
       2,
       "",
       "обрывается на нулевом байте в строке 2; не прочитано байт: 11 (nul.txt)"},
      {{"--help"}, 0, "Использование:", ""},
      {{"--version"}, 0, "diskferry " DISKFERRY_VERSION "\n", ""},
  };
  for (const auto& c : cases) {
    const Finished run = this->run(c.arguments, false);
    const std::string shown = c.arguments.join(' ').toStdString();
    EXPECT_EQ(run.exitCode, c.exitCode) << shown;
    EXPECT_TRUE(*c.out ? run.out.startsWith(QString::fromUtf8(c.out)) : run.out.isEmpty())
        << shown << ": " << run.out.toStdString();
    EXPECT_TRUE(run.err.contains(QString::fromUtf8(c.err))) << shown << ": " << run.err.toStdString();
    if (c.exitCode == 2) {
      EXPECT_EQ(run.err.count(u'\n'), 1) << shown << ": " << run.err.toStdString();
    }
  }
  QFile victim(m_work.filePath(QStringLiteral("victim.txt")));
  ASSERT_TRUE(victim.open(QIODevice::ReadOnly));
  EXPECT_EQ(victim.readAll(), "untouched");
}

// A locked keyring hides the kept sign-in from a lookup: copy says the keyring is locked, not that
// there is no sign-in (outside a desktop session nobody can be asked for its password).
TEST_F(CopyCommandTest, ALockedKeyringIsToldAsSuch) {
  QString problem;
  ASSERT_TRUE(keeper().keep({QStringLiteral("a"), QStringLiteral("r"), std::nullopt}, problem))
      << problem.toStdString();
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_LOAD_COLLECTIONS, nullptr, &error);
  ASSERT_TRUE(service) << (error ? error->message : "");
  GList* collections = secret_service_get_collections(service);
  secret_service_lock_sync(service, collections, nullptr, nullptr, &error);
  g_list_free_full(collections, g_object_unref);
  g_object_unref(service);
  ASSERT_FALSE(error) << error->message;

  writeList({QStringLiteral("a.txt")});
  QProcess process;
  start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.err, QStringLiteral("Вход в Яндекс Диск сохранён, но хранилище паролей заблокировано: "
                                    "разблокируйте его и повторите\n"));
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());
}

TEST_F(CopyCommandTest, SignOutForgetsTheKeptSignIn) {
  QString problem;
  ASSERT_TRUE(keeper().keep({QStringLiteral("a"), QStringLiteral("r"), std::nullopt}, problem))
      << problem.toStdString();
  Finished run = this->run({QStringLiteral("sign-out")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Сохранённый вход в Яндекс Диск удалён\n");
  EXPECT_FALSE(keeper().load(problem));
  EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();

  run = this->run({QStringLiteral("sign-out")});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, "Сохранённого входа в Яндекс Диск нет\n");

  run = this->run({QStringLiteral("sign-out")}, false);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.err.startsWith("Сохранённый вход не удалён: хранилище паролей")) << run.err.toStdString();
}

// The transport's failure text spans two lines in the window's log; here it is one line, while the
// name from the list keeps its tab escaped.
TEST_F(CopyCommandUnreachableUploadTest, TheTransportsTwoLineFailureIsOneLineAndANameFromOutsideStaysEscaped) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("с\tтабом.txt"), "a");
  writeList({QStringLiteral("с\tтабом.txt")});
  const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  EXPECT_EQ(run.exitCode, 1) << run.err.toStdString();
  EXPECT_EQ(run.out,
            "Ошибка копирования файла: с\\tтабом.txt, ErrorMessage: Socket Error # 111: Connection refused\n"
            "Скопировано: 0 из 1 файлов\n");
}

// A blank line left in a list edited by hand is no item: it fails nothing and counts in no total.
TEST_F(CopyCommandTest, BlankLinesOfTheListAreNoItems) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("a.txt"), "a");
  writeFile(QStringLiteral("list.txt"), "\r\na.txt\r\n\r\n");
  const Finished run = this->run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(run.out, "Пустые строки списка пропущены: 2\nСкопировано: 1 из 1 файлов\n");
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/a.txt")), "a");
}

// The files below a remote folder of the emulator's storage, each by its path below it.
QStringList remoteFilesBelow(const test::EmulatorProcess& emulator, const QString& folder) {
  const QDir root(QDir(emulator.rootDir()).filePath(folder));
  QStringList files;
  QDirIterator it(root.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) files << root.relativeFilePath(it.next());
  files.sort();
  return files;
}

// A list as a pipe gives it: standard input, /dev/stdin, a FIFO; a missing list and one that cannot
// be read say which of the two they are.
TEST_F(CopyCommandTest, AnyReadableFileIsAListAndStandardInputIsDash) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("./a.txt"), "a");
  writeFile(QStringLiteral("sub/b.txt"), "b");
  for (const QString& list : {QStringLiteral("-"), QStringLiteral("/dev/stdin")}) {
    QProcess process;
    start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/") + list.back(),
                    QStringLiteral("--list"), list});
    process.write("./a.txt\nsub/b.txt\n");
    process.closeWriteChannel();
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << list.toStdString() << run.err.toStdString();
    EXPECT_EQ(remoteFilesBelow(m_emulator, QStringLiteral("dest/") + list.back()),
              QStringList({"a.txt", "sub/b.txt"}));
  }

  const QString fifo = m_work.filePath(QStringLiteral("list.fifo"));
  ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
  QProcess process;
  start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/fifo"),
                  QStringLiteral("--list"), QStringLiteral("list.fifo")});
  {
    QFile writer(fifo);  // waits for the program to open its end
    ASSERT_TRUE(writer.open(QIODevice::WriteOnly));
    writer.write("a.txt\n");
  }
  EXPECT_EQ(finish(process).exitCode, 0);
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/fifo/a.txt")), "a");

  const Finished missing = run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                                QStringLiteral("--list"), QStringLiteral("nowhere.txt")});
  EXPECT_EQ(missing.exitCode, 2);
  EXPECT_TRUE(missing.err.contains(QStringLiteral("не найден! (nowhere.txt)"))) << missing.err.toStdString();
  const Finished folder =
      run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--list"), QStringLiteral("sub")});
  EXPECT_EQ(folder.exitCode, 2);
  EXPECT_TRUE(folder.err.contains(QStringLiteral("Список файлов не прочитан: sub: "))) << folder.err.toStdString();
}

// Ctrl+C while the list's writer has not finished: the run ends at once, having sent nothing.
TEST_F(CopyCommandTest, ASignalWhileTheListIsStillReadFromAPipeEndsTheRun) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  QProcess process;
  start(process, {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"), QStringLiteral("--list"),
                  QStringLiteral("-")});
  process.write("a.txt\n");
  ASSERT_TRUE(process.waitForBytesWritten(5000));
  QThread::msleep(300);
  ::kill(pid_t(process.processId()), SIGINT);
  ASSERT_TRUE(process.waitForFinished(5000)) << "the run waited for the rest of the list";
  // A signal that ends the program as its own default would: the shell sees an interrupted program.
  EXPECT_TRUE(process.exitStatus() == QProcess::CrashExit || process.exitCode() == 128 + SIGINT);
  EXPECT_EQ(uploadLinkRequests(), 0);
}

// Files and folders named on the command line: a folder with its whole tree under its own name, a file
// under its name; the same remote files as a list of the same files written by find in the folder's
// parent, and inside the folder as a list of "./" lines under a destination named after it.
TEST_F(CopyCommandTest, NamedFoldersGoUnderTheirOwnNameAsFindsListWouldPutThem) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  const QStringList tree = {"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/a/y.tmp",
                            "Photos/Лето 2026/снимок #1.jpg"};
  for (const QString& file : tree) writeFile(file, file.toUtf8());
  writeFile(QStringLiteral("notes.txt"), "notes");

  const Finished named = run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/named"),
                              m_work.filePath(QStringLiteral("Photos")), QStringLiteral("notes.txt"),
                              QStringLiteral("--exclude"), QStringLiteral("*.tmp"), QStringLiteral("-v")});
  EXPECT_EQ(named.exitCode, 0) << named.err.toStdString();
  EXPECT_EQ(remoteFilesBelow(m_emulator, QStringLiteral("dest/named")),
            QStringList({"Photos/.hidden", "Photos/a-b.txt", "Photos/a/x.txt", "Photos/Лето 2026/снимок #1.jpg",
                         "notes.txt"}));
  EXPECT_EQ(m_emulator.readFile(QStringLiteral("dest/named/Photos/a/x.txt")), "Photos/a/x.txt");
  // Told as the user named it, mapped from the folder's name.
  EXPECT_TRUE(named.out.contains(QStringLiteral("Скопирован: ") + m_work.filePath(QStringLiteral("Photos/a/x.txt")) +
                                 QStringLiteral(" → dest/named/Photos/a/x.txt")))
      << named.out.toStdString();

  writeFile(QStringLiteral("find.txt"), tree.join(u'\n').toUtf8());
  EXPECT_EQ(run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/listed"), QStringLiteral("--list"),
                 QStringLiteral("find.txt")})
                .exitCode,
            0);
  QStringList inside;
  for (const QString& file : tree) inside << QStringLiteral("./") + file.mid(QStringLiteral("Photos/").size());
  writeFile(QStringLiteral("inside.txt"), inside.join(u'\n').toUtf8());
  QProcess process;
  start(process,
        {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/inside/Photos"), QStringLiteral("--list"),
         QStringLiteral("../inside.txt")},
        true, m_work.filePath(QStringLiteral("Photos")));
  EXPECT_EQ(finish(process).exitCode, 0);
  const QStringList all = remoteFilesBelow(m_emulator, QStringLiteral("dest/listed"));
  EXPECT_EQ(all, remoteFilesBelow(m_emulator, QStringLiteral("dest/inside")));
  EXPECT_EQ(all.size(), tree.size());
  QStringList namedExpected = all;
  namedExpected.removeOne(QStringLiteral("Photos/a/y.tmp"));
  namedExpected << QStringLiteral("notes.txt");
  namedExpected.sort();
  EXPECT_EQ(remoteFilesBelow(m_emulator, QStringLiteral("dest/named")), namedExpected);

  // A second run asks the same folders in the same order and finds every file the same.
  const Finished again = run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest/named"),
                              m_work.filePath(QStringLiteral("Photos")), QStringLiteral("notes.txt"),
                              QStringLiteral("--exclude=*.tmp"), QStringLiteral("--skip-identical")});
  EXPECT_EQ(again.exitCode, 0);
  EXPECT_TRUE(again.out.contains(QStringLiteral("Без изменений, не отправлено: 5 из 5 файлов"))) << again.out.toStdString();
}

// One list told in each output mode: a file found the same on the disk, one sent, one missing, and
// blank lines. The items come in list order, side by side as they are sent.
TEST_F(CopyCommandTest, EachOutputModeTellsTheSameRun) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("same.txt"), "same");
  m_emulator.createFile(QStringLiteral("dest/same.txt"), "same");
  writeFile(QStringLiteral("list.txt"), "same.txt\n\nnew.txt\nmissing.txt\n\n");
  const QString cannotOpen = QStringLiteral("Cannot open file \"%1\". No such file or directory")
                                 .arg(QDir(m_work.path()).filePath(QStringLiteral("missing.txt")));
  const QString failed = QStringLiteral("Ошибка копирования файла: missing.txt, ErrorMessage: ") + cannotOpen;
  const QString note = QStringLiteral("Пустые строки списка пропущены: 2");
  const QString counter = QStringLiteral("Скопировано: 2 из 3 файлов");
  const QString unchanged = QStringLiteral("Без изменений, не отправлено: 1 из 3 файлов");
  const QStringList copy = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                            QStringLiteral("--skip-identical")};
  const struct {
    const char* option;
    QStringList lines;
  } cases[] = {
      {nullptr, {note, failed, counter, unchanged}},
      {"--quiet", {failed, counter, unchanged}},
      {"--verbose",
       {note, QStringLiteral("Пропущен, на Диске такой же: same.txt → dest/same.txt"),
        QStringLiteral("Скопирован: new.txt → dest/new.txt"), failed, counter, unchanged}},
  };
  for (const auto& c : cases) {
    writeFile(QStringLiteral("new.txt"), randomBytes(1000));
    const Finished run = this->run(c.option ? copy + QStringList{QLatin1String(c.option)} : copy);
    EXPECT_EQ(run.exitCode, 1) << c.option;
    EXPECT_EQ(run.out, c.lines.join(u'\n') + u'\n') << c.option;
  }

  writeFile(QStringLiteral("new.txt"), randomBytes(1000));
  const Finished run = this->run(copy + QStringList{QStringLiteral("--json")});
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "");
  EXPECT_EQ(
      jsonLines(run.out),
      (QList<QJsonObject>{
          {{"type", "item"},
           {"line", 1},
           {"local", "same.txt"},
           {"remote", "dest/same.txt"},
           {"outcome", "skipped"},
           {"bytes", 4},
           {"error", QJsonValue::Null},
           {"verified", true}},
          {{"type", "item"},
           {"line", 3},
           {"local", "new.txt"},
           {"remote", "dest/new.txt"},
           {"outcome", "sent"},
           {"bytes", 1000},
           {"error", QJsonValue::Null},
           {"verified", true}},
          {{"type", "item"},
           {"line", 4},
           {"local", "missing.txt"},
           {"remote", "dest/missing.txt"},
           {"outcome", "failed"},
           {"bytes", QJsonValue::Null},
           {"error", cannotOpen},
           {"verified", QJsonValue::Null}},
          {{"type", "summary"},
           {"total", 3},
           {"copied", 2},
           {"failed", 1},
           {"interrupted", false},
           {"empty_lines", 2},
           {"unchanged", 1}},
      }));
  EXPECT_EQ(m_emulator.uploadCount(QStringLiteral("dest/same.txt")), 0);
}

// Every line of each run is appended to the log file after its local time, problems too.
TEST_F(CopyCommandTest, TheLogFileGetsEachRunsLinesAfterTheirTime) {
  setSetting(QStringLiteral("oauth/access_token"), m_emulator.obtainToken());
  writeFile(QStringLiteral("a.txt"), "a");
  writeList({QStringLiteral("missing.txt"), QStringLiteral("a.txt")});
  const QStringList copy = {QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest"),
                            QStringLiteral("--log-file"), QStringLiteral("run.log")};
  const Finished first = run(copy);
  EXPECT_EQ(first.exitCode, 1);
  const Finished second = run(copy + QStringList{QStringLiteral("--list"), QStringLiteral("nowhere.txt")});
  EXPECT_EQ(second.exitCode, 2);

  QFile log(m_work.filePath(QStringLiteral("run.log")));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(log.permissions() & ~(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                                  QFileDevice::WriteUser),
            QFileDevice::Permissions()) << "the log is the user's alone";
  const QStringList lines = QString::fromUtf8(log.readAll()).split(u'\n');
  ASSERT_EQ(lines.size(), 4) << lines.join(u'\n').toStdString();
  EXPECT_EQ(lines.last(), "");
  const QStringList texts = {
      first.out.section(u'\n', 0, 0), QStringLiteral("Скопировано: 1 из 2 файлов"),
      QStringLiteral("Ошибка копирования. Список файлов для копирования не найден! (nowhere.txt)")};
  const QRegularExpression stamped(QStringLiteral(R"(^(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d([+-]\d\d:\d\d|Z)) (.*)$)"));
  for (qsizetype i = 0; i < texts.size(); ++i) {
    const QRegularExpressionMatch match = stamped.match(lines.at(i));
    ASSERT_TRUE(match.hasMatch()) << lines.at(i).toStdString();
    EXPECT_EQ(match.captured(3), texts.at(i));
    const QDateTime when = QDateTime::fromString(match.captured(1), Qt::ISODate);
    EXPECT_LT(qAbs(when.secsTo(QDateTime::currentDateTime())), 600) << lines.at(i).toStdString();
  }
  EXPECT_TRUE(texts.first().startsWith("Ошибка копирования файла: missing.txt")) << texts.first().toStdString();
}

// Without a display the window and the sign-in dialog say so in one line: the toolkit does not abort
// the program.
TEST_F(CopyCommandTest, WithoutADisplayTheWindowSaysSoInOneLine) {
  m_unset << QStringLiteral("QT_QPA_PLATFORM");
  for (const QStringList& arguments : {QStringList{}, QStringList{QStringLiteral("sign-in")}}) {
    const Finished run = this->run(arguments);
    EXPECT_EQ(run.exitCode, 2) << arguments.join(' ').toStdString();
    EXPECT_EQ(run.out, "");
    EXPECT_TRUE(run.err.startsWith("diskferry: нет дисплея")) << run.err.toStdString();
    EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
  }
}

// Without arguments the program is its window, as always: the module comes in, with the widgets.
TEST_F(CopyCommandTest, WithoutArgumentsTheWindowModuleIsLoaded) {
  QProcess process;
  start(process, {});
  const QDeadlineTimer deadline(60000);
  QByteArray mapped;
  while (!deadline.hasExpired() && process.state() == QProcess::Running) {
    QFile maps(QStringLiteral("/proc/%1/maps").arg(process.processId()));
    if (maps.open(QIODevice::ReadOnly)) mapped = maps.readAll();
    if (mapped.contains("diskferry-window.so") && mapped.contains("libQt6Widgets")) break;
    QThread::msleep(50);
  }
  EXPECT_TRUE(mapped.contains("diskferry-window.so"));
  EXPECT_TRUE(mapped.contains("libQt6Widgets"));
  EXPECT_EQ(process.state(), QProcess::Running) << process.readAllStandardError().toStdString();
  process.terminate();
  process.waitForFinished(30000);
}

}  // namespace
}  // namespace diskferry
