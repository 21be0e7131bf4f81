/*
 * Runs the sign-in against a local emulator and checks what it prints and what it leaves in the
 * keyring. The fixture tests call the command in this process, where a timer finds the dialog and
 * clicks a consent button while the command is still running. The other tests start the program as
 * a child with an XDG_CONFIG_HOME of its own and judge it from outside, by exit code and output.
 * Command and checks take their settings from the file the emulator writes, so both look up the
 * sign-in under the same API address and client id.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebEnginePage>

#include "auth/kept_sign_in.h"
#include "cli/console.h"
#include "config/settings.h"
#include "sign_in_command.h"
#include "support/closed_port.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"
#include "widgets/oauth_web_form.h"
#include "widgets/web_engine_login_browser.h"

namespace diskferry {
namespace {

// Rewinds first, as the position may stand anywhere after the command has written through the
// descriptor; a second call returns the full text again.
QByteArray contentOf(QTemporaryFile& file) {
  file.seek(0);
  return file.readAll();
}

// Runs the sign-in command in this process, pressing the given button of the emulator's consent page
// in the real web view once the page is shown. Runs in a D-Bus session with a keyring of its own.
class SignInEndToEnd : public ::testing::Test {
 protected:
  // The files must be open before signIn(): a QTemporaryFile has no descriptor to hand to the
  // console until open() has created it.
  void SetUp() override {
    ASSERT_TRUE(m_emulator.isRunning());
    ASSERT_TRUE(m_out.open());
    ASSERT_TRUE(m_err.open());
  }

  // Returns the command's exit code. runSignInCommand() blocks until the sign-in is over, so the
  // click and the time limit come from two timers that fire in the event loop running meanwhile.
  int signIn(const char* button) {
    Console console(m_out.handle(), m_err.handle());
    QPointer<Tfrm_OAuthWebForm> form;
    QTimer driver;
    driver.setInterval(50);
    // The command creates the dialog itself, so the first ticks may find none. The QPointer turns
    // null once the dialog is destroyed, which keeps both timers from touching a dead form.
    QObject::connect(&driver, &QTimer::timeout, [&] {
      if (!form) form = qobject_cast<Tfrm_OAuthWebForm*>(QApplication::activeModalWidget());
      if (form && !m_pressed && form->lastTitle() == QStringLiteral("Доступ к Диску")) {
        // Set before the script is sent: it runs asynchronously, and the title may be unchanged at
        // the next tick 50 ms later, which would click again.
        m_pressed = true;
        static_cast<WebEngineLoginBrowser*>(form->Browser)
            ->page()
            ->runJavaScript(QStringLiteral("document.getElementById('%1').click()").arg(QLatin1String(button)));
      }
    });
    driver.start();
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // Closing the dialog lets the command return when the page never gets to an answer; the flag
    // tells the test that this end was forced.
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      m_timedOut = true;
      if (form) form->close();
    });
    watchdog.start(90000);
    return runSignInCommand(Settings::load(m_emulator.settingsFile()), console);
  }

  // Built from the settings the command loads too, so load() looks where the command stored its
  // tokens.
  KeptSignIn keeper() const {
    const Settings settings = Settings::load(m_emulator.settingsFile());
    return KeptSignIn(settings.apiBase, settings.clientId);
  }

  test::EmulatorProcess m_emulator;
  QTemporaryFile m_out;
  QTemporaryFile m_err;
  // signIn() does not reset this, so it fits one call per test; googletest builds a new fixture
  // for each test.
  bool m_pressed = false;
  bool m_timedOut = false;
};

TEST_F(SignInEndToEnd, ConsentInTheWebViewKeepsAWorkingSignInInTheKeyring) {
  EXPECT_EQ(signIn("allow"), 0);
  ASSERT_FALSE(m_timedOut) << "the dialog did not close by itself";
  EXPECT_TRUE(m_pressed);
  EXPECT_EQ(QString::fromUtf8(contentOf(m_out)), "Вход в Яндекс Диск выполнен и сохранён\n");
  EXPECT_EQ(contentOf(m_err), "");

  QString problem;
  const std::optional<TokenSet> kept = keeper().load(problem);
  ASSERT_TRUE(kept) << problem.toStdString();
  EXPECT_FALSE(kept->refreshToken.isEmpty());
  ASSERT_TRUE(kept->accessTokenExpiry);
  EXPECT_GT(*kept->accessTokenExpiry, QDateTime::currentDateTime());
  // Puts the kept token to use: a string that is merely not empty would not show that the service
  // accepts it.
  const test::HttpReply listing = m_emulator.request("GET", "/v1/disk/resources?path=/",
                                                     {"Authorization: OAuth " + kept->accessToken.toStdString()});
  EXPECT_EQ(listing.status, 200) << listing.body;
}

TEST_F(SignInEndToEnd, RefusingConsentKeepsNothing) {
  EXPECT_EQ(signIn("deny"), 1);
  ASSERT_FALSE(m_timedOut);
  EXPECT_EQ(contentOf(m_out), "");
  EXPECT_EQ(QString::fromUtf8(contentOf(m_err)), "Ошибка авторизации на Яндекс Диске, код: access_denied\n");
  QString problem;
  EXPECT_FALSE(keeper().load(problem));
}

TEST_F(SignInEndToEnd, WithoutASecretServiceItSaysSoAndShowsNoDialog) {
  const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // No bus can be reached at this address. The old one is put back right after the command, since
  // the environment belongs to the whole process and later tests need the real bus.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const int code = signIn("allow");
  qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(m_pressed);
  EXPECT_TRUE(
      QString::fromUtf8(contentOf(m_err)).startsWith("Вход не выполнен: хранилище паролей (Secret Service) недоступно"))
      << contentOf(m_err).toStdString();
  EXPECT_TRUE(m_emulator.journalRequests().isEmpty());
}

// The program itself: `diskferry sign-in` in its web view (the emulator approves at once), then a
// `diskferry copy` that finds the kept sign-in. No token ever shows in what either prints.
TEST(SignInProgram, SignInKeepsWhatALaterCopyUses) {
  test::EmulatorProcess emulator{{.autoApprove = true}};
  ASSERT_TRUE(emulator.isRunning());
  emulator.createFolder(QStringLiteral("dest"));
  QTemporaryDir config;
  QTemporaryDir work;
  ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("diskferry"))));
  ASSERT_TRUE(QFile::copy(emulator.settingsFile(), config.filePath(QStringLiteral("diskferry/diskferry.ini"))));
  QFile file(work.filePath(QStringLiteral("a.txt")));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("kept");
  file.close();
  QFile list(work.filePath(QStringLiteral("list.txt")));
  ASSERT_TRUE(list.open(QIODevice::WriteOnly));
  // One listed name, found in the children's working directory, gives the "1 из 1" expected below.
  list.write("a.txt\n");
  list.close();

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  // Tearing down a page, the web engine's own code frees an object through a base of another size.
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":new_delete_type_mismatch=0"));
  // Runs the program to its end and returns exit code, standard output and standard error. Both
  // runs get the same environment, so the copy sees the configuration and the session bus the
  // sign-in used.
  const auto run = [&](const QStringList& arguments) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(work.path());
    process.start(QStringLiteral(DISKFERRY_PROGRAM), arguments);
    EXPECT_TRUE(process.waitForFinished(180000));
    return std::tuple{process.exitCode(), QString::fromUtf8(process.readAllStandardOutput()),
                      QString::fromUtf8(process.readAllStandardError())};
  };

  const auto [signInCode, signInOut, signInErr] = run({QStringLiteral("sign-in")});
  EXPECT_EQ(signInCode, 0) << signInErr.toStdString();
  EXPECT_EQ(signInOut, "Вход в Яндекс Диск выполнен и сохранён\n");
  const auto [copyCode, copyOut, copyErr] =
      run({QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")});
  EXPECT_EQ(copyCode, 0) << copyErr.toStdString();
  EXPECT_EQ(copyOut, "Скопировано: 1 из 1 файлов\n");
  EXPECT_EQ(emulator.readFile(QStringLiteral("dest/a.txt")), "kept");

  const Settings settings = Settings::load(emulator.settingsFile());
  QString problem;
  const std::optional<TokenSet> kept = KeptSignIn(settings.apiBase, settings.clientId).load(problem);
  ASSERT_TRUE(kept) << problem.toStdString();
  // An empty token would fail here as well, because contains() is true for an empty string.
  for (const QString& printed : {signInOut, signInErr, copyOut, copyErr}) {
    EXPECT_FALSE(printed.contains(kept->accessToken));
    EXPECT_FALSE(printed.contains(kept->refreshToken));
  }
}

// Switches from the environment and the command line that a block list let through (a leading tab, a
// port to debug the browser, logging that writes the addresses it loads, the sign-in code among them)
// reach the browser no more: the sign-in works, one line says what was dropped, no port opens and no
// code is written.
TEST(SignInProgram, SwitchesFromOutsideReachNeitherAPortNorTheLog) {
  test::EmulatorProcess emulator{{.autoApprove = true}};
  ASSERT_TRUE(emulator.isRunning());
  QTemporaryDir config;
  ASSERT_TRUE(QDir().mkpath(config.filePath(QStringLiteral("diskferry"))));
  ASSERT_TRUE(QFile::copy(emulator.settingsFile(), config.filePath(QStringLiteral("diskferry/diskferry.ini"))));
  const auto loopback = [](int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(port));
    return address;
  };
  // A port nobody listens on (as far as a free one can be found), and whether somebody does.
  const int port = test::closedLoopbackPort();
  // Opens a new socket for each probe; a connection that is accepted means the debugging port is
  // open.
  const auto listening = [&] {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const sockaddr_in address = loopback(port);
    const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
  };

  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  environment.insert(QStringLiteral("ASAN_OPTIONS"),
                     environment.value(QStringLiteral("ASAN_OPTIONS")) + QStringLiteral(":new_delete_type_mismatch=0"));
  // The inherited flags stay in front. arg() binds to the literal alone, so a "%1" in the
  // inherited value would not be replaced.
  environment.insert(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS"),
                     environment.value(QStringLiteral("QTWEBENGINE_CHROMIUM_FLAGS")) +
                         QStringLiteral(" \t--remote-debugging-port=%1 --enable-logging=stderr --v=2").arg(port));
  QProcess process;
  process.setProcessEnvironment(environment);
  process.start(QStringLiteral(DISKFERRY_PROGRAM), {QStringLiteral("sign-in")});
  // waitForFinished(20) returns false while the program still runs, so the port is probed about
  // every 20 ms. Once seen open, the flag stays true and probing stops.
  bool opened = false;
  while (!process.waitForFinished(20)) opened = opened || listening();
  const QString err = QString::fromUtf8(process.readAllStandardError());
  EXPECT_EQ(process.exitCode(), 0) << err.toStdString();
  EXPECT_FALSE(opened);
  // The redirect address carries the sign-in code as "code=", so that text in the output would
  // mean an address was logged.
  EXPECT_FALSE(err.contains(QStringLiteral("code="))) << err.toStdString();
  EXPECT_EQ(err.count(QStringLiteral("встроенный браузер не получит параметры")), 1) << err.toStdString();
}

}  // namespace
}  // namespace diskferry
