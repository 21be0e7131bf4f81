#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QWebEnginePage>

#include "window/main_window.h"
#include "widgets/oauth_web_form.h"
#include "widgets/web_engine_login_browser.h"
#include "support/qt_print.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry {
namespace {

// The window with the real web view, whose reports are heard from the view's creation on: a first page
// that loads quickly under load is heard all the same.
class ListeningWindow : public TfrmYaDisk {
 public:
  using TfrmYaDisk::TfrmYaDisk;
  QStringList reported;

  LoginBrowser* createLoginBrowser(QWidget* parent) override {
    LoginBrowser* browser = TfrmYaDisk::createLoginBrowser(parent);
    QObject::connect(browser, &LoginBrowser::navigationCompleted,
                     [this](const QString& address) { reported << address; });
    return browser;
  }
};

// The whole sign-in in the real web view: the emulator's consent page over HTTPS, trusted only
// through the settings' CA file; "Разрешить" is pressed in the page; the browser is sent to the
// redirect URI, where nothing answers; the code is exchanged and the root's folders fill the tree.
TEST(WebLoginEndToEnd, ConsentInTheWebViewSignsInAndFillsTheTree) {
  test::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  emulator.createFolder("/Documents");
  emulator.createFolder("/Photos");

  ListeningWindow window(Settings::load(emulator.settingsFile()));
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

  const QStringList& reported = window.reported;
  QPointer<Tfrm_OAuthWebForm> form;
  bool pressed = false;
  QTimer driver;
  driver.setInterval(50);
  QObject::connect(&driver, &QTimer::timeout, [&] {
    if (!form) form = qobject_cast<Tfrm_OAuthWebForm*>(QApplication::activeModalWidget());
    if (!form) return;
    if (!pressed && form->lastTitle() == QStringLiteral("Доступ к Диску")) {
      pressed = true;
      static_cast<WebEngineLoginBrowser*>(form->Browser)
          ->page()
          ->runJavaScript(QStringLiteral("document.getElementById('allow').click()"));
    }
  });
  driver.start();
  bool timedOut = false;
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    timedOut = true;
    if (form) form->close();
  });
  watchdog.start(90000);

  window.cmbConnectYandex->click();
  driver.stop();

  ASSERT_FALSE(timedOut) << "the dialog did not close by itself; reported: " << reported.join(' ').toStdString();
  EXPECT_TRUE(pressed);
  const QString redirect = emulator.options().redirectUri;
  ASSERT_FALSE(reported.isEmpty());
  EXPECT_TRUE(reported.first().startsWith(emulator.apiBase() + "/authorize?response_type=code&client_id="))
      << reported.first().toStdString();
  EXPECT_TRUE(reported.last().startsWith(redirect + "?code=")) << reported.last().toStdString();

  EXPECT_EQ(window.Memo1->toPlainText(),
            "Авторизация выполнена успешно...\nЧтение корневой папки - \"/\" выполнено успешно...");
  ASSERT_EQ(window.TreeViewYaDisk->topLevelItemCount(), 1);
  const QTreeWidgetItem* root = window.TreeViewYaDisk->topLevelItem(0);
  EXPECT_EQ(root->text(0), "/");
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->text(0), "Documents");
  EXPECT_EQ(root->child(1)->text(0), "Photos");
  EXPECT_TRUE(window.TreeViewYaDisk->isEnabled());
  EXPECT_FALSE(window.Token.isEmpty());
}

// A sign-in page that does its work in a frame: the redirect to the redirect URI happens inside the
// frame, and must reach the hook all the same so that the dialog can close.
TEST(WebLoginEndToEnd, ARedirectInsideAFrameIsReportedAndClosesTheDialog) {
  test::EmulatorProcess emulator{{.autoApprove = true}};
  ASSERT_TRUE(emulator.isRunning());
  const QString redirect = emulator.options().redirectUri;
  const QString authorize =
      emulator.apiBase() + "/authorize?response_type=code&client_id=" + emulator.options().clientId;
  const QString page = QStringLiteral("data:text/html,<p>Sign in</p><iframe src=\"%1\"></iframe>").arg(authorize);

  Tfrm_OAuthWebForm form(nullptr,
                         [&emulator](QWidget* parent) { return new WebEngineLoginBrowser(emulator.caFile(), parent); });
  QStringList reported;
  bool closedByHook = false;
  form.OnAfterRedirect = [&](const QString& AURL, bool& DoCloseWebView) {
    reported << AURL;
    if (AURL.startsWith(redirect + "?code=")) closedByHook = DoCloseWebView = true;
  };
  QTimer::singleShot(60000, &form, [&form] { form.close(); });
  form.ShowModalWithURL(page);

  ASSERT_TRUE(closedByHook) << "reported: " << reported.join(' ').toStdString();
  EXPECT_TRUE(reported.contains(authorize)) << "the frame's own navigation";
}

}  // namespace
}  // namespace diskferry
