// The commands that make requests, as the user meets them: a Stop pressed while nothing runs must not
// cut the next command, whichever it is.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "window/main_window.h"
#include "gui/scripted_browser.h"
#include "widgets/new_folder_dialog.h"
#include "config/settings.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

using test::ScriptedBrowser;

// Presses Stop on an idle main window and then gives it one request-making command, for each row
// of a table. Every row builds its own window and, unless sign-in is the command under test, signs
// in first through a scripted browser. The row's log lines, widget state and flags are compared
// after the command returns. The emulator and the working directory are shared by all rows, so
// their order matters: the folder made by the fourth row would add a line to the expansion row if
// it ran earlier.
const QString kRootRead = QStringLiteral("Чтение корневой папки - \"/\" выполнено успешно...");

// The main window whose sign-in dialog holds a scripted browser that follows the emulator's
// authorization (which approves at once) to the redirect.
class CommandWindow : public TfrmYaDisk {
 public:
  CommandWindow(Settings settings, const test::EmulatorProcess& emulator)
      : TfrmYaDisk(std::move(settings)), m_emulator(emulator) {
    show();
    activateWindow();
    // EXPECT rather than ASSERT, because a fatal assertion returns from its function and cannot be
    // used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(this));
  }

  // The script sends the last address the browser was asked for to the emulator and hands the
  // Location of the 302 reply to arrive(). With another status the assertion leaves the lambda
  // early, so no redirect arrives.
  LoginBrowser* createLoginBrowser(QWidget* parent) override {
    const test::EmulatorProcess& emulator = m_emulator;
    return new ScriptedBrowser({[&emulator](ScriptedBrowser& b) {
                                 const auto reply = emulator.request("GET", b.requested.last().toStdString());
                                 ASSERT_EQ(reply.status, 302) << reply.body;
                                 b.arrive(QString::fromStdString(reply.header("Location")));
                               }},
                               parent);
  }

  // Splitting an empty text would give one empty string, so an empty log is returned as an empty
  // list; the Start row relies on this when it expects no lines.
  QStringList lines() const {
    const QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
  }

 private:
  // Held by reference, so the emulator must outlive the window.
  const test::EmulatorProcess& m_emulator;
};

class StopWhileIdle : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.isRunning());
    emulator.createFolder("/A/X");
    emulator.createFolder("/dest");
    // The current directory belongs to the whole process, so it is kept here for TearDown to
    // restore.
    m_previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(work.path()));
    QFile file(QStringLiteral("one.txt"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("one");
    file.close();
    QFile list(QStringLiteral("list.txt"));
    ASSERT_TRUE(list.open(QIODevice::WriteOnly));
    list.write("one.txt\n");
  }
  // Runs before the members are destroyed, so the temporary directory is no longer current when it
  // is removed.
  void TearDown() override { QDir::setCurrent(m_previous); }

  test::EmulatorProcess emulator{{.autoApprove = true}};
  QTemporaryDir work;
  QString m_previous;
};

// Every command that makes requests begins with Stop cleared. The answers' bodies come slowly, so
// that a Stop still standing would cut each request at its first transfer event.
TEST_F(StopWhileIdle, EveryCommandsRequestsGoThrough) {
  const struct {
    const char* command;
    bool signedIn;  // the command is given a signed-in window with the tree's first level
    std::function<void(CommandWindow&)> run;
    // The whole expected log; an entry between asterisks needs only to be contained in its line.
    QStringList lines;
    std::function<void(CommandWindow&)> check;
  } rows[] = {
      {"sign-in",
       false,
       [](CommandWindow& w) { w.cmbConnectYandex->click(); },
       {"Авторизация выполнена успешно...", kRootRead},
       [](CommandWindow& w) { EXPECT_TRUE(w.TreeViewYaDisk->isEnabled()); }},
      {"refresh",
       true,
       [](CommandWindow& w) { w.Button1->click(); },
       {kRootRead},
       [](CommandWindow& w) { EXPECT_TRUE(w.TreeViewYaDisk->isEnabled()); }},
      {"expansion prefetch",
       true,
       [](CommandWindow& w) { w.TreeViewYaDisk->topLevelItem(0)->setExpanded(true); },
       {"Чтение папки: /A выполнено успешно...", "Чтение папки: /dest выполнено успешно..."},
       [](CommandWindow& w) { EXPECT_EQ(w.TreeViewYaDisk->topLevelItem(0)->child(0)->childCount(), 1); }},
      {"new folder",
       true,
       [](CommandWindow& w) {
         // Queued before the trigger, so that the typing happens once the command is running an
         // event loop.
         QTimer::singleShot(0, w.Form2, [&w] {
           QTest::keyClicks(w.Form2->txtNameFolder, QStringLiteral("NewAfterStop"));
           QTest::keyClick(w.Form2->txtNameFolder, Qt::Key_Return);
         });
         w.N1->trigger();
       },
       {"Папка: /NewAfterStop успешно создана на Яндекс Диске", kRootRead},
       [](CommandWindow& w) { EXPECT_EQ(w.TreeViewYaDisk->topLevelItem(0)->childCount(), 3); }},
      {"Start",
       true,
       [](CommandWindow& w) {
         w.Edit2->setText(QStringLiteral("dest/"));
         w.Button3->click();
       },
       {},
       [](CommandWindow& w) { EXPECT_EQ(w.Label1->text(), QStringLiteral("Скопировано: 1 из 1 файлов")); }},
      {"Create Folders",
       true,
       [](CommandWindow& w) { w.Button4->click(); },
       {"*cedar333*"},
       [](CommandWindow&) {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.command);
    CommandWindow w(Settings::load(emulator.settingsFile()), emulator);
    if (row.signedIn) {
      w.cmbConnectYandex->click();
      ASSERT_EQ(w.lines().value(1), kRootRead);
      w.N2Click();
    }
    // Added after the sign-in, so that only the command under test is slowed.
    ASSERT_TRUE(emulator.addFault(R"({"bytes_per_second":2000,"times":1000})"));

    w.Button5->click();
    row.run(w);

    const QStringList lines = w.lines();
    EXPECT_EQ(lines.size(), row.lines.size()) << lines.join('\n').toStdString();
    // Bounded by the shorter list, so a wrong count, already reported above, cannot cause an index
    // out of range.
    for (qsizetype i = 0; i < std::min(lines.size(), row.lines.size()); ++i) {
      // mid(1) drops the first asterisk and chopped(1) the last: "*abc*" is searched for as "abc".
      if (row.lines[i].startsWith('*'))
        EXPECT_TRUE(lines[i].contains(row.lines[i].mid(1).chopped(1))) << lines[i].toStdString();
      else
        EXPECT_EQ(lines[i], row.lines[i]);
    }
    row.check(w);
    EXPECT_FALSE(w.FlsStopCopy);
    EXPECT_FALSE(w.FlsConnect);
    // Lets the next row sign in at full speed.
    emulator.clearFaults();
  }
  EXPECT_TRUE(emulator.exists("/NewAfterStop"));
  EXPECT_EQ(emulator.readFile("/dest/one.txt"), "one");
}

}  // namespace
}  // namespace diskferry
