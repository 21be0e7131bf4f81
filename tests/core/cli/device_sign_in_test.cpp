// glib's headers name struct members "signals", a word Qt's headers take for a keyword: they go
// first.
// clang-format off
#include <libsecret/secret.h>
// clang-format on

#include <gtest/gtest.h>
#include <signal.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <memory>
#include <optional>

#include "auth/kept_sign_in.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

constexpr int kRunTimeoutMs = 60000;

struct Finished {
  int exitCode = -1;
  QString out;
  QString err;
};

// The emulator's device flow polled once a second, its codes living a minute.
test::EmulatorOptions deviceOptions(int interval = 1, int expiry = 60) {
  return {.extraArguments = {QStringLiteral("--device-interval"), QString::number(interval),
                             QStringLiteral("--device-expiry"), QString::number(expiry)}};
}

// diskferry sign-in --device as a user runs it on a machine without a display: the settings written
// for an emulator (XDG_CONFIG_HOME), the test's own keyring or none, and the code entered on the
// emulator's page by the test in the user's place.
class DeviceSignInTest : public ::testing::Test {
 protected:
  explicit DeviceSignInTest(test::EmulatorOptions options = deviceOptions()) : m_emulator(std::move(options)) {}

  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    ASSERT_TRUE(QDir().mkpath(m_config.filePath(QStringLiteral("diskferry"))));
    ASSERT_TRUE(QFile::copy(m_emulator.settingsFile(), settingsFile()));
    QFile ini(settingsFile());
    ASSERT_TRUE(ini.open(QIODevice::Append));
    ini.write("; the user's own note\n");
  }

  QString settingsFile() const { return m_config.filePath(QStringLiteral("diskferry/diskferry.ini")); }
  QString setting(const QString& key) const {
    return QSettings(settingsFile(), QSettings::IniFormat).value(key).toString();
  }
  KeptSignIn keeper() const {
    return KeptSignIn(setting(QStringLiteral("disk/api_base")), setting(QStringLiteral("oauth/client_id")));
  }

  struct Start {
    bool secretService = true;
    bool display = false;  // false: no display at all, not even the tests' offscreen one
  };
  void start(QProcess& process, const QStringList& arguments, Start how) const {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_config.path());
    if (!how.secretService)
      environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                         QStringLiteral("unix:path=") + m_config.filePath(QStringLiteral("no-bus")));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    if (!how.display) environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(DISKFERRY_PROGRAM), arguments);
    ASSERT_TRUE(process.waitForStarted(30000)) << process.errorString().toStdString();
  }
  void startDevice(QProcess& process, bool secretService = true) const {
    start(process, {QStringLiteral("sign-in"), QStringLiteral("--device")}, {secretService});
  }

  // The address and the code of the line that tells the user what to do; what came before it on stdout
  // is kept in m_out.
  std::optional<std::pair<QString, QString>> shownCode(QProcess& process) {
    static const QRegularExpression line(QStringLiteral("^Откройте (\\S+) и введите код: (\\S+)\\n"));
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
      m_out += QString::fromUtf8(process.readAllStandardOutput());
      if (const auto match = line.match(m_out); match.hasMatch())
        return std::pair{match.captured(1), match.captured(2)};
      if (process.state() == QProcess::NotRunning) break;
      process.waitForReadyRead(100);
    }
    ADD_FAILURE() << "no code shown: " << m_out.toStdString() << process.readAllStandardError().toStdString();
    return std::nullopt;
  }

  Finished finish(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
      EXPECT_TRUE(process.waitForFinished(kRunTimeoutMs)) << "diskferry did not end";
    }
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    m_out += QString::fromUtf8(process.readAllStandardOutput());
    return {process.exitCode(), std::exchange(m_out, QString()), QString::fromUtf8(process.readAllStandardError())};
  }

  // The token polls the service has had so far.
  int polls() const {
    int count = 0;
    for (const QByteArray& block : m_emulator.journalRequests()) count += block.startsWith("POST /token ") ? 1 : 0;
    return count;
  }
  int codeRequests() const {
    int count = 0;
    for (const QByteArray& block : m_emulator.journalRequests())
      count += block.startsWith("POST /device/code ") ? 1 : 0;
    return count;
  }
  bool accepted(const QString& accessToken) const {
    const std::string authorization = "Authorization: OAuth " + accessToken.toStdString();
    return m_emulator.request("GET", "/v1/disk/resources?path=/", {authorization}).status == 200;
  }

  test::EmulatorProcess m_emulator;
  QTemporaryDir m_config;
  QString m_out;
};

// The code shown is the one entered on the service's page; once the user allows it there, the next
// poll brings the sign-in, kept in the keyring when there is one and in the settings file when there
// is none, and one line says which. No token shows in anything printed.
TEST_F(DeviceSignInTest, ACodeAllowedOnThePageIsKeptInTheKeyringOrWithoutOneInTheSettingsFile) {
  for (const bool secretService : {true, false}) {
    SCOPED_TRACE(secretService ? "with a keyring" : "without one");
    QProcess process;
    startDevice(process, secretService);
    const auto shown = shownCode(process);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->first, m_emulator.apiBase() + "/device");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[A-Z]{4}-[A-Z]{4}$")).match(shown->second).hasMatch())
        << shown->second.toStdString();
    // People type it as they like: small letters will do.
    EXPECT_EQ(m_emulator.enterDeviceCode(shown->second.toLower()).status, 200);
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
    EXPECT_EQ(run.err, "");

    TokenSet kept;
    if (secretService) {
      EXPECT_TRUE(run.out.endsWith("\nВход в Яндекс Диск выполнен и сохранён в хранилище паролей\n"))
          << run.out.toStdString();
      QString problem;
      const std::optional<TokenSet> loaded = keeper().load(problem);
      ASSERT_TRUE(loaded.has_value()) << problem.toStdString();
      kept = *loaded;
      EXPECT_EQ(setting(QStringLiteral("oauth/refresh_token")), "") << "nothing went into the file";
    } else {
      EXPECT_TRUE(run.out.endsWith(
          QStringLiteral("\nВход в Яндекс Диск выполнен и сохранён в файле настроек %1 (хранилища паролей нет)\n")
              .arg(settingsFile())))
          << run.out.toStdString();
      kept = {setting(QStringLiteral("oauth/access_token")), setting(QStringLiteral("oauth/refresh_token")),
              QDateTime::fromString(setting(QStringLiteral("oauth/access_token_expiry")), Qt::ISODate)};
      EXPECT_TRUE(kept.accessTokenExpiry->isValid());
      EXPECT_GT(*kept.accessTokenExpiry, QDateTime::currentDateTimeUtc().addDays(300));
      QFile ini(settingsFile());
      ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
      const QByteArray text = ini.readAll();
      EXPECT_TRUE(text.contains("; the user's own note")) << text.toStdString();
      EXPECT_EQ(ini.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    }
    EXPECT_TRUE(accepted(kept.accessToken));
    EXPECT_FALSE(kept.refreshToken.isEmpty());
    for (const QString& token : {kept.accessToken, kept.refreshToken}) {
      EXPECT_FALSE(run.out.contains(token));
      EXPECT_FALSE(run.err.contains(token));
    }
  }
}

// The service asks for slower polls: the wait after its slow_down is five seconds longer than the
// interval it gave, and the user's allowing the code is still taken at the next poll.
TEST_F(DeviceSignInTest, PendingThenSlowDownMakesTheNextWaitLonger) {
  QProcess process;
  startDevice(process, false);
  const auto shown = shownCode(process);
  ASSERT_TRUE(shown.has_value());
  QElapsedTimer clock;
  clock.start();
  std::vector<qint64> seen;  // when each poll was seen in the journal
  const auto awaitPoll = [&](int n) {
    const QDeadlineTimer deadline(30000);
    while (polls() < n && !deadline.hasExpired()) QThread::msleep(10);
    seen.push_back(clock.elapsed());
    return polls() >= n;
  };
  ASSERT_TRUE(awaitPoll(1)) << "no first poll";  // the service's own authorization_pending
  ASSERT_TRUE(m_emulator.addFault(
      QStringLiteral(R"({"method":"POST","path":"/token","status":400,"body":"{\"error\":\"slow_down\"}"})")));
  ASSERT_TRUE(awaitPoll(2)) << "no second poll";
  EXPECT_EQ(m_emulator.enterDeviceCode(shown->second).status, 200);
  ASSERT_TRUE(awaitPoll(3)) << "no third poll";
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 0) << run.err.toStdString();
  EXPECT_EQ(polls(), 3);
  // A second between the first two, six (the interval and five more) before the third: the journal
  // is looked at every 10 ms, so the margins are wide.
  EXPECT_LT(seen[1] - seen[0], 4000);
  EXPECT_GE(seen[2] - seen[1], 5500);
}

// A sign-in that does not come ends with one line and exit 1, nothing kept: a code that lived its
// time, one the service says has lapsed, one the user refused on the page.
class DeviceSignInShortCodeTest : public DeviceSignInTest {
 protected:
  DeviceSignInShortCodeTest() : DeviceSignInTest(deviceOptions(1, 3)) {}
};

TEST_F(DeviceSignInShortCodeTest, ACodeThatLivedItsTimeEndsTheSignInWithOneLine) {
  QProcess process;
  startDevice(process, false);
  ASSERT_TRUE(shownCode(process).has_value());
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.err, "Код входа истёк: выполните diskferry sign-in --device снова\n");
  EXPECT_EQ(setting(QStringLiteral("oauth/refresh_token")), "");
  EXPECT_GE(polls(), 1);
}

TEST_F(DeviceSignInTest, ALapsedOrRefusedCodeEndsTheSignInWithOneLine) {
  const struct {
    const char* what;
    const char* fault;  // on the first poll
    bool deny;
    const char* line;
  } rows[] = {
      {"the service says the code has lapsed",
       R"({"method":"POST","path":"/token","status":400,"body":"{\"error\":\"expired_token\"}"})", false,
       "Код входа истёк: выполните diskferry sign-in --device снова\n"},
      {"the user refused it", nullptr, true, "Вход отклонён на странице входа\n"},
      {"the service fails", R"({"method":"POST","path":"/token","status":503})", false,
       "Вход не выполнен: HTTP/1.1 503 Service Unavailable\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.fault) {
      ASSERT_TRUE(m_emulator.addFault(QString::fromUtf8(row.fault)));
    }
    QProcess process;
    startDevice(process, false);
    const auto shown = shownCode(process);
    ASSERT_TRUE(shown.has_value());
    if (row.deny) {
      EXPECT_EQ(m_emulator.enterDeviceCode(shown->second, QStringLiteral("deny")).status, 200);
    }
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, QString::fromUtf8(row.line));
    EXPECT_EQ(setting(QStringLiteral("oauth/refresh_token")), "");
    m_emulator.clearFaults();
  }
}

// Ctrl+C ends the sign-in at once wherever it waits, between two polls or for the service's answer to
// one, with exit 130 as copy's; nothing is kept.
class DeviceSignInSlowPollTest : public DeviceSignInTest {
 protected:
  DeviceSignInSlowPollTest() : DeviceSignInTest(deviceOptions(3600, 7200)) {}
};

TEST_F(DeviceSignInSlowPollTest, CtrlCEndsTheWaitAtOnce) {
  {
    SCOPED_TRACE("between polls: an hour's interval");
    QProcess process;
    startDevice(process, false);
    ASSERT_TRUE(shownCode(process).has_value());
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(10000)) << "the wait went on after the signal";
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(run.err, "Вход прерван\n");
    EXPECT_EQ(polls(), 0);
  }
  {
    SCOPED_TRACE("the code request held by the service");
    ASSERT_TRUE(m_emulator.addFault(QStringLiteral(R"({"method":"POST","path":"/device/code","delay_ms":60000})")));
    QProcess process;
    startDevice(process, false);
    const QDeadlineTimer deadline(30000);
    const int before = codeRequests();
    while (codeRequests() == before && !deadline.hasExpired()) QThread::msleep(10);
    QThread::msleep(300);
    ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
    ASSERT_TRUE(process.waitForFinished(10000)) << "the request went on after the signal";
    const Finished run = finish(process);
    EXPECT_EQ(run.exitCode, 130);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "Вход прерван\n");
  }
  EXPECT_EQ(setting(QStringLiteral("oauth/refresh_token")), "");
}

// A poll the service holds is cut by Ctrl+C too.
TEST_F(DeviceSignInTest, CtrlCCutsAPollTheServiceHolds) {
  ASSERT_TRUE(m_emulator.addFault(QStringLiteral(R"({"method":"POST","path":"/token","delay_ms":60000})")));
  QProcess process;
  startDevice(process, false);
  ASSERT_TRUE(shownCode(process).has_value());
  const QDeadlineTimer deadline(30000);
  while (polls() == 0 && !deadline.hasExpired()) QThread::msleep(10);
  ASSERT_EQ(polls(), 1);
  QThread::msleep(300);
  ASSERT_EQ(::kill(static_cast<pid_t>(process.processId()), SIGINT), 0);
  ASSERT_TRUE(process.waitForFinished(10000)) << "the poll went on after the signal";
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_EQ(run.err, "Вход прерван\n");
}

// Without a display the window's sign-in says in one line what to use instead, and asks the service
// for nothing: a code is never asked for unasked.
TEST_F(DeviceSignInTest, WithoutADisplayPlainSignInSaysToUseDevice) {
  QProcess process;
  start(process, {QStringLiteral("sign-in")}, {true, false});
  const Finished run = finish(process);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_EQ(run.out, "");
  EXPECT_TRUE(run.err.endsWith("без окна войдите командой diskferry sign-in --device\n")) << run.err.toStdString();
  EXPECT_EQ(run.err.count(u'\n'), 1) << run.err.toStdString();
  EXPECT_EQ(codeRequests(), 0);
  EXPECT_EQ(polls(), 0);
}

}  // namespace
}  // namespace diskferry
