/*
 * Drives the main window with real Qt events and reads the outcome back from its public widgets
 * and flags. The fixture gives its tests a freshly built, active window without settings; the
 * free-standing tests build their own, because they need it before its first activation, with a
 * server behind it, or not at all. Controls that wait for a sign-in start disabled, so tests that
 * use them call enableBrowsing first. The kControls table serves both the layout test and the
 * accessible name test. The closing tests run a command against a local server and act on the
 * window from a timer while the command has not yet returned.
 */
#include <QAccessible>
#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTimer>
#include <QTreeWidget>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "window/application.h"
#include "window/main_window.h"
#include "window/message_box.h"
#include "window/window_placement.h"
#include "widgets/new_folder_dialog.h"
#include "fixtures/raw_server.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

// A shown, activated main window with no settings file behind it.
class MainWindowTest : public ::testing::Test {
 protected:
  // Focus and key tests depend on the window being active, so the wait is an ASSERT: a fatal
  // failure in SetUp makes gtest skip the test body.
  void SetUp() override {
    window = std::make_unique<TfrmYaDisk>(Settings::load(QStringLiteral("/nonexistent/diskferry.ini")));
    window->show();
    QApplication::setActiveWindow(window.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
  }
  // The hook is static and outlives a test, and one test's hook captures a local vector by
  // reference, so it is cleared before another test can raise a box.
  void TearDown() override { MessageBox::setTestHook({}); }

  // Lets the signed-in controls take input, as the first-level fill does.
  void enableBrowsing() {
    // The casts give the braced list one element type, as the members are pointers to different
    // classes. These are five of the six controls that kControls expects disabled; the sixth,
    // lblListFolders, takes no input and stays disabled.
    for (QWidget* w : {static_cast<QWidget*>(window->TreeViewYaDisk), static_cast<QWidget*>(window->Edit2),
                       static_cast<QWidget*>(window->Memo1), static_cast<QWidget*>(window->Button1),
                       static_cast<QWidget*>(window->Button2)})
      w->setEnabled(true);
  }

  // gtest builds a new fixture object for each test, so a test may close the window or leave flags
  // set without affecting the next.
  std::unique_ptr<TfrmYaDisk> window;
};

// The state one control must have once the window is active, with nothing signed in.
struct ControlRow {
  // The object name, by which findChild finds the control.
  const char* name;
  QRect geometry;
  // UTF-8 text. An empty string is still checked and demands an empty caption, as for Memo1 and
  // Edit2.
  const char* caption;  // nullptr: none to check
  bool enabled;
};

// Geometry is x, y, width, height in the parent's coordinates. A row added here is also held to
// the accessible name test, so its control needs a Russian name that no other row uses, or, for a
// text label, a name equal to its caption.
constexpr ControlRow kControls[] = {
    {"lblListFolders", {8, 74, 378, 14}, "Выберите конечную папку куда будет выполняться копирование:", false},
    {"Image1", {496, 8, 65, 64}, nullptr, true},
    {"Label1", {656, 360, 38, 15}, "Label1", true},
    {"Memo1", {8, 288, 603, 149}, "", false},
    {"cmbConnectYandex", {8, 8, 385, 25}, "Авторизация...", true},
    {"Button3", {183, 443, 130, 30}, "Start", true},
    {"PrBar", {696, 231, 157, 17}, nullptr, true},
    {"Button4", {744, 310, 145, 25}, "Create Folders", true},
    {"ListBoxYandexDisk", {640, 39, 249, 186}, nullptr, true},
    {"Edit1", {696, 284, 177, 21}, "Edit1", true},
    {"Edit2", {8, 256, 603, 22}, "", false},
    {"TreeViewYaDisk", {8, 94, 603, 156}, nullptr, false},
    {"Button1", {8, 39, 233, 25}, "Обновить соединение", false},
    {"Button2", {8, 443, 161, 30}, "&Выбрать папку", false},
    {"Button5", {463, 443, 148, 30}, "Stop", true},
    {"ProgressBarCurrent", {8, 479, 289, 17}, nullptr, true},
    {"ProgressBarTotal", {303, 479, 308, 17}, nullptr, true},
    {"Button6", {319, 443, 138, 30}, "Pause", true},
};

// Tries the widget classes in turn, since qobject_cast gives null on a mismatch. A widget of
// another class yields a null string, which compares equal to an empty caption.
QString captionOf(QWidget* w) {
  if (auto* b = qobject_cast<QPushButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* m = qobject_cast<QPlainTextEdit*>(w)) return m->toPlainText();
  return {};
}

TEST_F(MainWindowTest, WindowAndEveryControlStandAsDesignedAfterActivation) {
  EXPECT_EQ(window->objectName(), "frmYaDisk");
  EXPECT_EQ(window->windowTitle(), "Настройка доступа к Яндекс Диску");
  EXPECT_EQ(window->size(), QSize(932, 507));
  EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "the frame is fixed";
  // The hint is a mask of two bits, so a zero result means that neither the minimize nor the
  // maximize button is asked for.
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMinMaxButtonsHint);
  EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);

  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* w = window->findChild<QWidget*>(QLatin1String(row.name));
    // An ASSERT, because the next lines dereference the pointer; a missing control ends the whole
    // test, with its name in the trace.
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(w->geometry(), row.geometry);
    EXPECT_EQ(w->isEnabled(), row.enabled);
    if (row.caption) {
      EXPECT_EQ(captionOf(w), QString::fromUtf8(row.caption));
    }
  }
  EXPECT_EQ(window->TreeViewYaDisk->topLevelItemCount(), 0);
  EXPECT_EQ(window->ProgressBarCurrent->value(), 0);
  EXPECT_EQ(window->ProgressBarTotal->value(), 0);
  EXPECT_EQ(window->TreeViewYaDisk->indentation(), 19);
  EXPECT_EQ(window->TreeViewYaDisk->toolTip(), "Для создания новой папки нажмите правую кнопку мыши");
  EXPECT_EQ(window->N1->text(), "&Создать новую папку...");
  EXPECT_EQ(window->N2->text(), "&Очистить журнал");
  EXPECT_FALSE(window->Image1->pixmap().isNull());

  EXPECT_TRUE(window->Token.isEmpty());
  // A null pointer means that no expansion list exists, which differs from an empty list; other
  // tests put an empty list here to see whether closing releases it.
  EXPECT_FALSE(window->ListIndexExpanding);
  EXPECT_FALSE(window->FlsConnect);
  EXPECT_FALSE(window->FlsStopCopy);
  EXPECT_FALSE(window->FlsPause);
  // Two buttons are default at the same time. The Enter tests rely on this: sign-in wins while it
  // is enabled, and Button2 takes over when it is not.
  EXPECT_TRUE(window->cmbConnectYandex->isDefault());
  EXPECT_TRUE(window->Button2->isDefault());
  EXPECT_NE(window->Form2, nullptr);
  EXPECT_FALSE(window->Form2->isVisible());
  EXPECT_EQ(QApplication::focusWidget(), window->cmbConnectYandex);
}

// What a screen reader says of each control: a name of its own in Russian, as the log speaks; the
// captions stay the program's, Pause included, whose check box is named for what it does. The two
// labels are named by their captions.
TEST_F(MainWindowTest, EveryControlHasARussianAccessibleNameOfItsOwn) {
  // One letter from the Cyrillic block, U+0400 to U+04FF, is enough: "Пауза" passes and "Pause"
  // does not, while a name mixing both alphabets passes.
  const auto russian = [](const QString& text) {
    return std::any_of(text.begin(), text.end(),
                       [](QChar c) { return c.unicode() >= 0x0400 && c.unicode() <= 0x04FF; });
  };
  QSet<QString> names;
  for (const ControlRow& row : kControls) {
    SCOPED_TRACE(row.name);
    auto* w = window->findChild<QWidget*>(QLatin1String(row.name));
    ASSERT_NE(w, nullptr);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(seen, nullptr);
    const QString name = seen->text(QAccessible::Name);
    // The picture must be tried before the plain label case, because it is a QLabel too and would
    // otherwise be compared with its empty caption. It then goes on to the Russian and uniqueness
    // checks below.
    if (qobject_cast<QLabel*>(w) && !qobject_cast<QLabel*>(w)->pixmap().isNull()) {
      EXPECT_EQ(seen->role(), QAccessible::Graphic);
    } else if (qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(name, captionOf(w));
      // Text labels skip the checks below; the caption "Label1" has no Russian letter and would
      // fail them.
      continue;
    }
    EXPECT_TRUE(russian(name)) << name.toStdString();
    EXPECT_FALSE(names.contains(name)) << name.toStdString() << " names two controls";
    names.insert(name);
  }
  QAccessibleInterface* pause = QAccessible::queryAccessibleInterface(window->Button6);
  EXPECT_TRUE(pause->text(QAccessible::Name).contains(QStringLiteral("Пауза")));
  EXPECT_EQ(window->Button6->text(), "Pause");
  // The tree says how to make a folder, as its tooltip does.
  EXPECT_EQ(QAccessible::queryAccessibleInterface(window->TreeViewYaDisk)->text(QAccessible::Description),
            window->TreeViewYaDisk->toolTip());
}

TEST_F(MainWindowTest, TabOrderFollowsTheDesign) {
  enableBrowsing();
  const QStringList expected = {"cmbConnectYandex", "Button1", "TreeViewYaDisk",    "Edit2", "Memo1",   "Button2",
                                "Button3",          "Button4", "ListBoxYandexDisk", "Edit1", "Button5", "Button6"};
  QStringList seen;
  QWidget* w = window->cmbConnectYandex;
  // Each pass records one control and then steps on. The inner loop passes over widgets that take
  // no focus, such as labels and progress bars, and over those that are not direct children of the
  // window, such as the inner parts of the tree and the memo. It ends because the focus chain is a
  // ring and the starting button itself qualifies.
  for (int i = 0; i < expected.size(); ++i, w = w->nextInFocusChain()) {
    while (w->focusPolicy() == Qt::NoFocus || w->parentWidget() != window.get()) w = w->nextInFocusChain();
    seen << w->objectName();
  }
  EXPECT_EQ(seen, expected);
}

TEST_F(MainWindowTest, EscapeFromAnyControlClosesTheWindow) {
  enableBrowsing();
  for (const char* name : {"TreeViewYaDisk", "Edit2", "Button3", "Edit1"}) {
    SCOPED_TRACE(name);
    // The same window serves all four passes, so it is shown again after the previous pass closed
    // it, and gets a new list whose release can be seen.
    window->show();
    window->ListIndexExpanding = std::make_unique<QStringList>();
    auto* w = window->findChild<QWidget*>(QLatin1String(name));
    w->setFocus();
    QTest::keyClick(w, Qt::Key_Escape);
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(window->ListIndexExpanding) << "closing releases the expansion list";
  }
}

TEST_F(MainWindowTest, ChooseFolderButtonClosesTheWindow) {
  enableBrowsing();
  // click() does nothing on a disabled button, and Button2 starts disabled, hence the call above.
  window->Button2->click();
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, ClearLogEmptiesTheLogAndNothingElse) {
  enableBrowsing();
  window->log(QStringLiteral("первая"));
  window->log(QStringLiteral("вторая"));
  window->Edit2->setText(QStringLiteral("A/B/"));
  // Set to the opposite of its starting value, so that a clear which also reset the flags would be
  // noticed.
  window->FlsPause = true;
  window->N2->trigger();
  EXPECT_TRUE(window->Memo1->toPlainText().isEmpty());
  EXPECT_EQ(window->Edit2->text(), "A/B/");
  EXPECT_TRUE(window->FlsPause);
  EXPECT_TRUE(window->Memo1->isEnabled());
}

TEST_F(MainWindowTest, TextFromOutsideStaysOnItsOneLogLine) {
  enableBrowsing();
  // Left as it is, the carriage return would start a new line, and the rest of the server's status
  // text would read as a successful sign-in logged by the program.
  window->log(QStringLiteral(
      "Ошибка обновления соединения, HTTP/1.1 503 Service Unavailable\rАвторизация выполнена успешно..."));
  window->log(QString::fromUtf16(u"Чтение папки: /a\u2029b\uFDD0c выполнено успешно..."));
  // Two calls to log, two blocks, whatever separators the texts carried.
  EXPECT_EQ(window->Memo1->document()->blockCount(), 2);
  EXPECT_EQ(window->Memo1->toPlainText(),
            "Ошибка обновления соединения, HTTP/1.1 503 Service Unavailable\\rАвторизация выполнена успешно...\n"
            "Чтение папки: /a\\u2029b\\uFDD0c выполнено успешно...");
}

TEST_F(MainWindowTest, ModalDialogLeavesTheWindowAsItWas) {
  enableBrowsing();
  window->log(QStringLiteral("строка журнала"));
  window->TreeViewYaDisk->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("/")}));
  window->Edit2->setText(QStringLiteral("/"));
  window->FlsStopCopy = true;
  window->ListIndexExpanding = std::make_unique<QStringList>(QStringList{QStringLiteral("/")});

  // Queued before exec(), which blocks in its own event loop; the timer fires inside that loop and
  // closes the dialog, without which exec() would not return.
  QTimer::singleShot(0, window->Form2, [this] { window->Form2->reject(); });
  window->Form2->exec();
  // Makes the window active a second time; the checks below show that this does not bring back the
  // starting state, such as an empty log or a disabled tree.
  QApplication::setActiveWindow(window.get());
  ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

  EXPECT_EQ(window->Memo1->toPlainText(), "строка журнала");
  EXPECT_EQ(window->TreeViewYaDisk->topLevelItemCount(), 1);
  EXPECT_TRUE(window->TreeViewYaDisk->isEnabled());
  EXPECT_EQ(window->Edit2->text(), "/");
  EXPECT_TRUE(window->FlsStopCopy);
  ASSERT_TRUE(window->ListIndexExpanding);
  EXPECT_EQ(*window->ListIndexExpanding, QStringList{"/"});
}

TEST_F(MainWindowTest, EnterOnAFieldClicksTheFirstEnabledDefaultButton) {
  enableBrowsing();
  // Without settings the sign-in only reports the missing file.
  MessageBox::setTestHook([](const MessageBox::Shown&) {});
  QSignalSpy connectClicks(window->cmbConnectYandex, &QPushButton::clicked);
  QSignalSpy chooseClicks(window->Button2, &QPushButton::clicked);

  // Both default buttons are enabled here, so this shows which one wins. The window staying
  // visible confirms that Button2, which closes it, was not pressed.
  window->TreeViewYaDisk->setFocus();
  QTest::keyClick(window->TreeViewYaDisk, Qt::Key_Return);
  EXPECT_EQ(connectClicks.count(), 1);
  EXPECT_EQ(chooseClicks.count(), 0);
  EXPECT_TRUE(window->isVisible());

  // With the sign-in button disabled (an expansion running), the same Enter chooses the folder.
  window->cmbConnectYandex->setEnabled(false);
  window->Edit2->setFocus();
  // Key_Enter is the keypad key and Key_Return above is the main one, so the two steps cover both.
  QTest::keyClick(window->Edit2, Qt::Key_Enter);
  EXPECT_EQ(connectClicks.count(), 1);
  EXPECT_EQ(chooseClicks.count(), 1);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(MainWindowTest, EnterOnAButtonClicksThatButton) {
  QSignalSpy stopClicks(window->Button5, &QPushButton::clicked);
  QSignalSpy connectClicks(window->cmbConnectYandex, &QPushButton::clicked);
  window->Button5->setFocus();
  // The sign-in button is enabled and default at this moment, yet the focused button must take the
  // key.
  QTest::keyClick(window->Button5, Qt::Key_Return);
  EXPECT_EQ(stopClicks.count(), 1);
  EXPECT_EQ(connectClicks.count(), 0);
}

TEST_F(MainWindowTest, EnterWithNoDefaultButtonEnabledDoesNothing) {
  enableBrowsing();
  window->cmbConnectYandex->setEnabled(false);
  window->Button2->setEnabled(false);
  window->Edit1->setFocus();
  // Edit1 is enabled from the start and can hold the focus. Had the key reached Button2, the
  // window would have closed.
  QTest::keyClick(window->Edit1, Qt::Key_Return);
  EXPECT_TRUE(window->isVisible());
}

TEST_F(MainWindowTest, AccessKeyChoosesTheFolder) {
  enableBrowsing();
  QSignalSpy chooseClicks(window->Button2, &QPushButton::clicked);
  window->Edit2->setFocus();
  // 0x0412 is the capital В that follows the ampersand in Button2's caption. Qt::Key has no named
  // constants for Cyrillic letters, so the code point is cast.
  QTest::sendKeyEvent(QTest::Click, window->Edit2, Qt::Key(0x0412), QStringLiteral("в"), Qt::AltModifier);
  // Qt answers a button's shortcut with an animated click, which emits clicked a moment later, so
  // the count is waited for rather than read at once.
  EXPECT_TRUE(QTest::qWaitFor([&] { return chooseClicks.count() == 1; }));
}

TEST_F(MainWindowTest, ExceptionEscapingAHandlerShowsTheErrorBoxAndTheProgramGoesOn) {
  std::vector<MessageBox::Shown> shown;
  MessageBox::setTestHook([&](const MessageBox::Shown& box) { shown.push_back(box); });
  auto* thrower = new QPushButton(window.get());
  // guarded wraps the handler and turns the exception into a message box; Qt does not support
  // exceptions passing through its event dispatch.
  QObject::connect(thrower, &QPushButton::clicked, guarded([] { throw std::runtime_error("Сбой обработчика"); }));
  // A child added to a window already on screen stays hidden until it is shown.
  thrower->show();

  QTest::mouseClick(thrower, Qt::LeftButton);
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Сбой обработчика");
  EXPECT_EQ(shown[0].icon, MessageBox::Icon::Critical);

  window->Memo1->setEnabled(true);
  window->log(QStringLiteral("дальше"));
  EXPECT_EQ(window->Memo1->toPlainText(), "дальше");
  EXPECT_TRUE(window->isVisible());
}

// An empty log and a log holding one empty line have the same text, so log cannot tell them apart
// by the text alone. Here an empty line followed by "вторая" must give "\nвторая", not "вторая".
TEST_F(MainWindowTest, EmptyLinesAreLinesOfTheLogAlsoAtItsStart) {
  window->log(QString());
  window->log(QStringLiteral("вторая"));
  EXPECT_EQ(window->Memo1->toPlainText(), "\nвторая");

  // Clearing must also bring back the fresh state, so that the next empty line counts as the first
  // again. The four lines that follow are joined by three breaks: "\n\nтретья\n".
  window->N2Click();
  window->log(QString());
  window->log(QString());
  window->log(QStringLiteral("третья"));
  window->log(QString());
  EXPECT_EQ(window->Memo1->toPlainText(), "\n\nтретья\n");
}

// Until its first activation the window stands as the activation would leave it; when the activation
// comes late, a command may already be running or done, and nothing of its state is touched.
TEST(FirstActivation, ComingLateChangesNothingAndPlacesTheFocusOnlyWhereNoneIs) {
  // Not shown yet, so the checks that follow see what construction alone leaves.
  TfrmYaDisk window(Settings::load(QStringLiteral("/nonexistent/diskferry.ini")));
  EXPECT_FALSE(window.Memo1->isEnabled());
  EXPECT_FALSE(window.TreeViewYaDisk->isEnabled());
  EXPECT_FALSE(window.Button1->isEnabled());
  EXPECT_FALSE(window.FlsConnect || window.FlsStopCopy || window.FlsPause);

  // What a command has done before the window was first active.
  window.log(QStringLiteral("Ошибка копирования. Список файлов для копирования не найден!"));
  window.TreeViewYaDisk->addTopLevelItem(new QTreeWidgetItem(QStringList{QStringLiteral("/")}));
  window.TreeViewYaDisk->setEnabled(true);
  window.Edit2->setText(QStringLiteral("/"));
  window.ListIndexExpanding = std::make_unique<QStringList>();
  window.FlsConnect = true;
  window.FlsStopCopy = true;
  window.FlsPause = true;
  // On a window not yet active this sets which control gets the focus later. The activation must
  // keep it, whereas a window with no such choice starts on cmbConnectYandex, as the layout test
  // expects.
  window.Button3->setFocus();

  window.show();
  QApplication::setActiveWindow(&window);
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  EXPECT_EQ(window.Memo1->toPlainText(), "Ошибка копирования. Список файлов для копирования не найден!");
  EXPECT_EQ(window.TreeViewYaDisk->topLevelItemCount(), 1);
  EXPECT_TRUE(window.TreeViewYaDisk->isEnabled());
  EXPECT_EQ(window.Edit2->text(), "/");
  EXPECT_TRUE(window.ListIndexExpanding);
  EXPECT_TRUE(window.FlsConnect && window.FlsStopCopy && window.FlsPause);
  EXPECT_EQ(QApplication::focusWidget(), window.Button3);
}

// Docks and task bars group the window with its launcher by the desktop entry's id, or on X11 by the
// window's class, which is the application's name and so must be the entry's StartupWMClass. The
// window carries the program's icon from the program's own resources, in the small and the large sizes.
TEST(DesktopIdentity, TheWindowNamesItsDesktopEntryAndCarriesTheProgramsIcon) {
  EXPECT_EQ(QGuiApplication::desktopFileName(), "io.github.diskferry");
  QFile entry(QStringLiteral(DISKFERRY_DESKTOP_ENTRY));
  ASSERT_TRUE(entry.open(QIODevice::ReadOnly | QIODevice::Text));
  // completeBaseName cuts at the last dot, so a file named io.github.diskferry.desktop gives
  // io.github.diskferry, where baseName would give just "io".
  EXPECT_EQ(QFileInfo(entry).completeBaseName(), QGuiApplication::desktopFileName());
  // Collected in a list, so that a missing key and a repeated one both fail the comparison.
  QStringList windowClasses;
  while (!entry.atEnd()) {
    const QString line = QString::fromUtf8(entry.readLine()).trimmed();
    if (line.startsWith(QLatin1String("StartupWMClass="))) windowClasses << line.section(u'=', 1);
  }
  EXPECT_EQ(windowClasses, QStringList{QCoreApplication::applicationName()});

  TfrmYaDisk window(Settings::load(QStringLiteral("/nonexistent/diskferry.ini")));
  const QIcon icon = window.windowIcon();
  for (int size : {16, 32, 48, 256}) {
    SCOPED_TRACE(size);
    // QIcon scales larger images down on request, so the pixmap's size alone would not prove that
    // the icon holds an image of this size.
    EXPECT_TRUE(icon.availableSizes().contains(QSize(size, size)));
    EXPECT_EQ(icon.pixmap(size).size(), QSize(size, size));
  }
}

// The fixed-size window opens centred on the screen's free area when it fits; where it does not (a
// small screen, a large scale factor), it keeps to the area's top and left edges so that its title bar
// and its first controls stay in reach.
TEST(WindowPlacement, CentredOnTheFreeAreaButNeverBeyondItsTopOrLeftEdge) {
  const QSize window(932, 507);
  // Each coordinate is the area's edge plus half the spare room, rounded down, or the edge itself
  // when there is none. On the second screen x is 1920 + (1280 - 932) / 2 = 2094 and y is 27 +
  // (997 - 507) / 2 = 272. At 800 by 600 the width falls short, so x is 0, while y is 93 / 2 = 46.
  const struct {
    const char* what;
    QRect available;
    QPoint expected;
  } rows[] = {
      {"a large screen", {0, 0, 1920, 1080}, {494, 286}},
      {"a second screen to the right, a panel on top", {1920, 27, 1280, 997}, {2094, 272}},
      {"1280x800 at scale factor 2", {0, 0, 640, 400}, {0, 0}},
      {"too narrow only", {0, 0, 800, 600}, {0, 46}},
      {"too low only, a dock on the left", {64, 0, 1216, 480}, {206, 0}},
      {"too large, a panel on top and a dock on the left", {48, 32, 592, 368}, {48, 32}},
      {"exactly as large", {10, 20, 932, 507}, {10, 20}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(windowPlacement(window, row.available), row.expected);
  }
}

// The test screen (800 by 600) is narrower than the window.
TEST(WindowPlacement, TheWindowOpensWithinTheScreensFreeArea) {
  TfrmYaDisk window(Settings::load(QStringLiteral("/nonexistent/diskferry.ini")));
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  const QRect available = window.screen()->availableGeometry();
  EXPECT_GE(window.frameGeometry().left(), available.left());
  EXPECT_GE(window.frameGeometry().top(), available.top());
  // The window's right side may lie outside a screen narrower than itself, so just the centre is
  // required to be inside.
  EXPECT_TRUE(available.contains(window.frameGeometry().center()));
}

// Builds settings in memory that count as found, with the given server as the API base, so that
// commands can run without a settings file.
Settings settingsFor(const std::string& apiBase) {
  Settings s;
  s.fileFound = true;
  s.filePath = QStringLiteral("test.ini");
  s.apiBase = QString::fromStdString(apiBase);
  return s;
}

// Closing while a command's request is in flight: FormClose runs at once, the window stays on screen
// and takes input (Pause, Stop) until the command's handler has returned, then it closes. Closing
// while paused leaves the window there to lift the pause.
TEST(ClosingDuringACommand, TheWindowStaysUntilTheCommandHasReturned) {
  const struct {
    const char* what;
    bool paused;  // Pause is on when the command begins, and lifted after the close
    // The way this row asks the window to close; it runs inside the timer callback, while the
    // command is under way.
    std::function<void(TfrmYaDisk&)> close;
  } rows[] = {
      {"Escape during a request", false, [](TfrmYaDisk& w) { QTest::keyClick(w.Button4, Qt::Key_Escape); }},
      {"the title bar while paused", true, [](TfrmYaDisk& w) { w.close(); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // Declared before the window, so it is destroyed after it and outlives the window's use of it.
    test::RawServer server;
    server.reply(test::RawReply("HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\n{}", {}, 400));
    server.reply(test::RawReply("HTTP/1.1 201 Created\r\nContent-Length: 4\r\n\r\nlast"));
    TfrmYaDisk w(settingsFor(server.base()));
    w.show();
    QApplication::setActiveWindow(&w);
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    w.ListIndexExpanding = std::make_unique<QStringList>();
    if (row.paused) w.Button6->click();

    // The callback just records what it sees; the checks come after the command has returned,
    // outside its nested event processing.
    struct {
      bool ran = false, visible = false, released = false, keptBySecondClose = false, stillVisible = false;
      bool pauseTook = false;
    } seen;
    // Must be set before the click on Button4, because click() returns only when the handler has;
    // the callback runs from the events handled in between.
    QTimer::singleShot(150, &w, [&] {
      seen.ran = true;
      row.close(w);
      seen.visible = w.isVisible();
      seen.released = !w.ListIndexExpanding;
      // A second request to close changes nothing more.
      w.ListIndexExpanding = std::make_unique<QStringList>();
      w.close();
      // The new list is still there if FormClose did not run again, since FormClose would have
      // released it.
      seen.keptBySecondClose = bool(w.ListIndexExpanding);
      seen.stillVisible = w.isVisible();
      // The window still takes input: Pause acts.
      w.Button6->click();
      // One click flips the flag, so it must now differ from the row's starting value. In the
      // paused row this same click lifts the pause and lets the command go on.
      seen.pauseTook = w.FlsPause != row.paused;
      // The row that began without a pause has just been paused, and is set going again so that
      // the command can finish.
      if (!row.paused) w.Button6->click();
    });
    w.Button4->click();

    ASSERT_TRUE(seen.ran);
    EXPECT_TRUE(seen.visible);
    EXPECT_TRUE(seen.released) << "FormClose runs at once";
    EXPECT_TRUE(seen.keptBySecondClose);
    EXPECT_TRUE(seen.stillVisible);
    EXPECT_TRUE(seen.pauseTook);
    EXPECT_EQ(server.requests().size(), 2u) << "the command went on to its end";
    // The log holds the body of the second reply, without the "{}" of the first.
    EXPECT_EQ(w.Memo1->toPlainText(), "last");
    // The handler has returned; the window closes once control is back in the message loop.
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !w.isVisible(); }));
    EXPECT_TRUE(w.ListIndexExpanding) << "the closing that ends the program is not a second FormClose";
  }
}

// With no command running, close() hides the window before it returns, so no waiting is needed.
// The list is created after the second show, which ties its release to the second close and proves
// that FormClose runs again for a window shown anew.
TEST(ClosingDuringACommand, WhenIdleTheWindowClosesAtOnceAndCanBeShownAgain) {
  TfrmYaDisk w(settingsFor("http://127.0.0.1:1"));
  w.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
  w.close();
  EXPECT_FALSE(w.isVisible());
  w.show();
  w.ListIndexExpanding = std::make_unique<QStringList>();
  w.close();
  EXPECT_FALSE(w.isVisible());
  EXPECT_FALSE(w.ListIndexExpanding);
}

}  // namespace
}  // namespace diskferry
