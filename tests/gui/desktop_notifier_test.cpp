/*
 * Sends notifications through DesktopNotifier over a real D-Bus daemon and looks at what arrives
 * and what gets logged. The fixture starts a dbus-daemon in a temporary folder, reads the address
 * it prints and opens named connections to it. In the first test one connection exports a fake
 * notification service and another is handed to the notifier, so the call crosses the bus and ends
 * as a recorded struct. The second test gives the notifier a bus without that service, then no bus
 * at all, while a replaced Qt message handler collects whatever is logged.
 */
#include "window/desktop_notifier.h"

#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QList>
#include <QObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// The desktop's notification service as the test's own object: the notifications it was sent.
class FakeNotificationService : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  // The fields stand in the order of Notify's parameters because append() fills them by position;
  // two neighbouring strings swapped here would still compile and mix up the values.
  struct Notification {
    QString appName;
    uint replacesId;
    QString icon;
    QString summary;
    QString body;
    QStringList actions;
    QVariantMap hints;
    int expireTimeout;
  };
  QList<Notification> received;

 public slots:
  // QtDBus derives the D-Bus signature from these parameter types, so a changed type would make
  // the notifier's call miss this slot.
  uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary, const QString& body,
              const QStringList& actions, const QVariantMap& hints, int expireTimeout) {
    received.append({appName, replacesId, icon, summary, body, actions, hints, expireTimeout});
    // The size is taken after the append: the first call returns 1, the second 2, and never 0.
    return static_cast<uint>(received.size());
  }
};

// Every message the program's code writes through Qt's logging while the guard lives.
class SaidMessages {
 public:
  // The list outlives each guard, so it is emptied here; otherwise a second guard would start with
  // the first one's messages.
  SaidMessages() : m_previous(qInstallMessageHandler(&SaidMessages::keep)) { said().clear(); }
  ~SaidMessages() { qInstallMessageHandler(m_previous); }
  // Static because a Qt message handler is a plain function pointer and gets no object to write
  // to.
  static QStringList& said() {
    static QStringList messages;
    return messages;
  }

 private:
  static void keep(QtMsgType, const QMessageLogContext&, const QString& message) { said() << message; }
  QtMessageHandler m_previous;
};

// A session bus of the test's own, with no service but those the test puts on it (none can be started
// on demand), gone with the test.
class PrivateSessionBus : public ::testing::Test {
 protected:
  void SetUp() override {
    const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
    // A skip here leaves out the test body but still runs TearDown, which then finds no
    // connections and no running daemon.
    if (daemon.isEmpty()) GTEST_SKIP() << "dbus-daemon is not installed";
    ASSERT_TRUE(m_folder.isValid());
    QFile config(m_folder.filePath(QStringLiteral("bus.conf")));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    config.write(
        QStringLiteral("<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                       "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/>"
                       "<allow own=\"*\"/>"
                       "</policy></busconfig>")
            .arg(m_folder.path())
            .toUtf8());
    config.close();
    // Without forking, the daemon stays this QProcess's own child, so kill() in TearDown reaches
    // it. It picks the socket's name inside the folder itself, hence the printed address.
    m_daemon.start(daemon, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                            QStringLiteral("--print-address")});
    ASSERT_TRUE(m_daemon.waitForReadyRead(10000)) << m_daemon.readAllStandardError().toStdString();
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
  }

  void TearDown() override {
    // Qt keeps connections by name for the whole process. Both tests use "program", and a name
    // left connected would hand the next test the old bus.
    for (const QString& name : m_connections) QDBusConnection::disconnectFromBus(name);
    if (m_daemon.state() != QProcess::NotRunning) {
      m_daemon.kill();
      m_daemon.waitForFinished();
    }
  }

  QDBusConnection connect(const QString& name) {
    m_connections << name;
    return QDBusConnection::connectToBus(m_address, name);
  }

  QTemporaryDir m_folder;
  QProcess m_daemon;
  QString m_address;
  QStringList m_connections;
};

TEST_F(PrivateSessionBus, TheNotificationReachesTheServiceWithTheProgramsNameAndIcon) {
  QDBusConnection service = connect(QStringLiteral("service"));
  ASSERT_TRUE(service.isConnected());
  FakeNotificationService notifications;
  ASSERT_TRUE(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &notifications,
                                     QDBusConnection::ExportAllSlots));
  // The object is registered before the name, so whoever sees the name also finds the object.
  ASSERT_TRUE(service.registerService(QStringLiteral("org.freedesktop.Notifications")));

  DesktopNotifier notifier(connect(QStringLiteral("program")));
  notifier.notify(QStringLiteral("Копирование завершено"), QStringLiteral("Скопировано: 3 из 4 файлов"));

  ASSERT_TRUE(QTest::qWaitFor([&] { return !notifications.received.isEmpty(); }, 10000));
  ASSERT_EQ(notifications.received.size(), 1);
  const auto& shown = notifications.received.front();
  EXPECT_EQ(shown.appName, "diskferry");
  EXPECT_EQ(shown.replacesId, 0u) << "every run's end is a notification of its own";
  EXPECT_EQ(shown.icon, "diskferry");
  EXPECT_EQ(shown.summary, "Копирование завершено");
  EXPECT_EQ(shown.body, "Скопировано: 3 из 4 файлов");
  EXPECT_TRUE(shown.actions.isEmpty());
  EXPECT_EQ(shown.hints.value(QStringLiteral("desktop-entry")).toString(), "io.github.diskferry");
  EXPECT_EQ(shown.expireTimeout, -1);
}

// A desktop without a notification service, or a session without a bus (cron, a text console): the
// notification goes nowhere, and neither the window nor the terminal hears of it.
TEST_F(PrivateSessionBus, WithoutTheServiceOrWithoutABusNothingHappensAndNothingIsSaid) {
  const struct {
    const char* what;
    QDBusConnection bus;
  } rows[] = {
      {"no notification service on the bus", connect(QStringLiteral("program"))},
      {"no bus", QDBusConnection::connectToBus(QStringLiteral("unix:path=") + m_folder.filePath(QStringLiteral("none")),
                                               QStringLiteral("nowhere"))},
  };
  // This connection was opened at another address, past connect(), so its name is added by hand
  // for TearDown.
  m_connections << QStringLiteral("nowhere");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SaidMessages messages;
    DesktopNotifier notifier(row.bus);
    notifier.notify(QStringLiteral("Копирование завершено"), QStringLiteral("Скопировано: 1 из 1 файлов"));
    // The bus's refusal comes back before the answer to any later question.
    if (row.bus.isConnected()) {
      EXPECT_FALSE(row.bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")));
    }
    // Runs the event loop for a while, so that a late warning would still fall within the guard's
    // life.
    QTest::qWait(100);
    EXPECT_EQ(SaidMessages::said(), QStringList());
  }
}

}  // namespace
}  // namespace diskferry

#include "desktop_notifier_test.moc"
