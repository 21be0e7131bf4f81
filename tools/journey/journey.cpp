#include "journey/journey.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>

#include "window/main_window.h"
#include "widgets/oauth_web_form.h"
#include "widgets/web_engine_login_browser.h"

namespace diskferry {

namespace {

// The window as it stands on the screen; a widget's own rendering where the screen cannot be read.
void screenshot(QWidget* widget, const JourneyOptions& options, const QString& name) {
  if (options.screenshotDir.isEmpty()) return;
  QCoreApplication::processEvents();
  QPixmap shot;
  if (QScreen* screen = widget->screen()) shot = screen->grabWindow(widget->winId());
  if (shot.isNull()) shot = widget->grab();
  QDir().mkpath(options.screenshotDir);
  shot.save(QDir(options.screenshotDir).filePath(name));
}

// Processes events for a while, so that what just changed is painted.
void settle(int ms) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Signs in through the real dialog: waits for the consent page, shows it, presses "Разрешить".
// Returns when the dialog has closed.
bool signIn(TfrmYaDisk& window, const JourneyOptions& options, QString& failure) {
  QPointer<Tfrm_OAuthWebForm> form;
  QElapsedTimer pageShown;
  bool pressed = false;
  bool timedOut = false;
  QElapsedTimer clock;
  clock.start();

  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!form) form = qobject_cast<Tfrm_OAuthWebForm*>(QApplication::activeModalWidget());
    if (clock.elapsed() > options.stepTimeoutMs) {
      timedOut = true;
      if (form) form->close();
      return;
    }
    if (!form || pressed || form->lastTitle().isEmpty()) return;
    if (!pageShown.isValid()) pageShown.start();
    if (pageShown.elapsed() < 1000) return;  // let the page paint before it is shown
    pressed = true;
    screenshot(form, options, QStringLiteral("2-sign-in.png"));
    if (auto* browser = qobject_cast<WebEngineLoginBrowser*>(form->Browser))
      browser->page()->runJavaScript(QStringLiteral("document.getElementById('allow').click()"));
  });
  driver.start();
  window.cmbConnectYandex->click();
  driver.stop();

  if (timedOut) failure = QStringLiteral("the sign-in dialog did not close by itself");
  else if (!pressed) failure = QStringLiteral("the consent page never showed");
  else if (window.TreeViewYaDisk->topLevelItemCount() != 1) failure = QStringLiteral("the tree was not filled");
  return failure.isEmpty();
}

// Expands the root with the keyboard and walks down to the folder.
bool chooseFolder(TfrmYaDisk& window, const JourneyOptions& options, QString& failure) {
  QTreeWidget* tree = window.TreeViewYaDisk;
  QTreeWidgetItem* root = tree->topLevelItem(0);
  tree->setFocus();
  tree->setCurrentItem(root);
  QTest::keyClick(tree, Qt::Key_Right);  // the first expansion lists every first-level folder
  if (!root->isExpanded()) {
    failure = QStringLiteral("the root did not expand");
    return false;
  }
  if (!options.folder.isEmpty()) {
    for (int step = 0; step <= root->childCount() && tree->currentItem()->text(0) != options.folder; ++step)
      QTest::keyClick(tree, Qt::Key_Down);
    if (tree->currentItem()->text(0) != options.folder) {
      failure = QStringLiteral("the folder %1 is not in the tree").arg(options.folder);
      return false;
    }
  }
  settle(300);
  screenshot(&window, options, QStringLiteral("3-tree.png"));
  return true;
}

}  // namespace

JourneyResult runJourney(TfrmYaDisk& window, const JourneyOptions& options) {
  JourneyResult result;
  settle(500);
  screenshot(&window, options, QStringLiteral("1-started.png"));

  if (signIn(window, options, result.failure)) {
    settle(300);
    if (chooseFolder(window, options, result.failure)) {
      result.destination = window.Edit2->text();
      QTest::mouseClick(window.Button3, Qt::LeftButton);  // the run ends before the click returns
      settle(300);
      screenshot(&window, options, QStringLiteral("4-after-run.png"));
      result.completed = true;
    }
  }
  result.log = window.Memo1->toPlainText().split(QLatin1Char('\n'));
  result.label = window.Label1->text();
  return result;
}

}  // namespace diskferry
