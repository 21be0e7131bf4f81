/*
 * Runs the main window's sign-in command from the button click to the filled tree, with a scripted
 * browser standing in for the real one and an emulator process answering as the service. A test
 * queues a script of browser steps and clicks the button; the window then creates the browser and
 * the steps play out inside that click. Once it returns, the test reads the log, the tree, the
 * token and the command's guard from the window. Steps may hold references to the emulator and to
 * locals of the test, so both must live until the click has returned.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>
#include <QUrl>

#include "window/main_window.h"
#include "window/message_box.h"
#include "widgets/oauth_web_form.h"
#include "support/qt_print.h"
#include "scripted_browser.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry {
namespace {

using test::EmulatorProcess;
using test::ScriptedBrowser;
using test::visit;
using Step = ScriptedBrowser::Step;

// The main window with a scripted browser in its sign-in dialog; each sign-in takes the next script.
class SignInWindow : public TfrmYaDisk {
 public:
  // A failed EXPECT here is reported but does not stop the test, so a window that was not
  // activated in time shows up as its own failure beside any later ones.
  explicit SignInWindow(Settings settings) : TfrmYaDisk(std::move(settings)) {
    show();
    activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(this));
  }

  // Overrides the window's way of getting a browser. The count rises on each call, so zero means
  // the command stopped before it asked for one. With no script queued the browser gets an empty
  // one.
  LoginBrowser* createLoginBrowser(QWidget* parent) override {
    ++dialogsOpened;
    auto* browser = new ScriptedBrowser(scripts.empty() ? std::vector<Step>{} : scripts.front(), parent);
    // The browser was built from the front script above, so dropping it here leaves the next
    // sign-in's script in front.
    if (!scripts.empty()) scripts.erase(scripts.begin());
    browser->requestLog = &requested;
    return browser;
  }

  // Clicks "Авторизация..." and returns when the command has ended.
  void signIn(std::vector<Step> script) {
    // Queued before the click, because the browser takes its script while the click is being
    // handled. If the command stops early, the script stays in the queue.
    scripts.push_back(std::move(script));
    cmbConnectYandex->click();
    EXPECT_TRUE(findChildren<Tfrm_OAuthWebForm*>().isEmpty()) << "the dialog is released";
  }

  // An empty log has to give an empty list: splitting an empty string would give one empty line
  // and spoil the count.
  QStringList lines() const {
    const QString text = Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
  }

  // The root's text followed by its children's, so a root with two folders gives three entries.
  // Without exactly one root a marker comes back instead, which fails a comparison readably and
  // avoids reading a null item.
  QStringList firstLevel() const {
    QStringList names;
    if (TreeViewYaDisk->topLevelItemCount() != 1) return {"<not one root>"};
    const QTreeWidgetItem* root = TreeViewYaDisk->topLevelItem(0);
    names << root->text(0);
    for (int i = 0; i < root->childCount(); ++i) names << root->child(i)->text(0);
    return names;
  }

  std::vector<std::vector<Step>> scripts;
  int dialogsOpened = 0;
  QStringList requested;
};

// The browser asks the emulator's authorization page, which approves at once, and goes where it
// redirects; the address may be changed on the way, as another browser might write it.
Step followAuthorization(
    const EmulatorProcess& emulator,
    std::function<QString(const QString&)> rewrite = [](const QString& a) { return a; }) {
  // The emulator is held by reference and the rewrite by value. The ASSERT leaves just this
  // lambda, so on a wrong status the browser arrives nowhere and the test body goes on.
  return [&emulator, rewrite](ScriptedBrowser& b) {
    const auto reply = emulator.request("GET", b.requested.last().toStdString());
    ASSERT_EQ(reply.status, 302) << reply.body;
    b.arrive(rewrite(QString::fromStdString(reply.header("Location"))));
  };
}

Step pressClose() {
  // The cast holds only while the browser's top-level window is the sign-in dialog.
  return [](ScriptedBrowser& b) {
    QTest::mouseClick(static_cast<Tfrm_OAuthWebForm*>(b.window())->btn_Close, Qt::LeftButton);
  };
}

class AuthorizationFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test before its body when the emulator is not up. The file created below is there
    // to be left out: expectSignedIn wants the two folders and no readme.txt.
    ASSERT_TRUE(emulator.isRunning());
    emulator.createFolder("/Documents/Letters");
    emulator.createFolder("/Photos");
    emulator.createFile("/readme.txt", "hello");
  }

  // The token from the settings file is always overwritten, so by default there is none to fall
  // back on.
  Settings settings(QString presetToken = {}) const {
    Settings s = Settings::load(emulator.settingsFile());
    s.accessToken = std::move(presetToken);
    return s;
  }

  QString redirect(const QString& query) const { return emulator.options().redirectUri + query; }

  // Compares the whole log, so it must have been empty before the sign-in that is checked.
  static void expectSignedIn(const SignInWindow& w) {
    EXPECT_EQ(w.lines(),
              (QStringList{"Авторизация выполнена успешно...", "Чтение корневой папки - \"/\" выполнено успешно..."}));
    EXPECT_EQ(w.firstLevel(), (QStringList{"/", "Documents", "Photos"}));
    const QTreeWidgetItem* root = w.TreeViewYaDisk->topLevelItem(0);
    EXPECT_EQ(w.TreeViewYaDisk->currentItem(), root);
    EXPECT_FALSE(root->isExpanded());
    EXPECT_EQ(w.Edit2->text(), "/");
    for (const QWidget* control : std::initializer_list<const QWidget*>{w.TreeViewYaDisk, w.Button1, w.Button2, w.Edit2,
                                                                        w.Memo1, w.lblListFolders, w.cmbConnectYandex})
      EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_EQ(w.focusWidget(), w.TreeViewYaDisk);
    expectCommandEnded(w);
  }

  // The list is null until a command has run, so the ASSERT guards the dereference after it. An
  // empty list and a released guard are expected after success, failure and cancelling alike.
  static void expectCommandEnded(const SignInWindow& w) {
    ASSERT_TRUE(w.ListIndexExpanding);
    EXPECT_TRUE(w.ListIndexExpanding->isEmpty());
    EXPECT_FALSE(w.FlsConnect);
  }

  // GoogleTest builds a new fixture for each test, so folders, faults and journal start afresh. As
  // a member it outlives the windows and steps local to a test body.
  EmulatorProcess emulator{{.autoApprove = true}};
};

TEST_F(AuthorizationFlow, ASignInExchangesTheCodeListsTheRootAndFillsTheTree) {
  SignInWindow w(settings());
  w.signIn({test::showTitle("Доступ к Диску"), followAuthorization(emulator)});

  EXPECT_EQ(w.requested,
            QStringList{emulator.apiBase() + "/authorize?response_type=code&client_id=" + emulator.options().clientId});
  expectSignedIn(w);
  EXPECT_TRUE(w.Token.startsWith("y0_")) << w.Token.toStdString();
  EXPECT_EQ(w.Token, w.OAuth2Authenticator1.AccessToken);
  EXPECT_TRUE(w.OAuth2Authenticator1.AuthCode.isEmpty());
  const QString shown = w.lines().join('\n');
  EXPECT_FALSE(shown.contains(w.Token));
  EXPECT_FALSE(shown.contains(emulator.options().clientSecret));

  const QList<QByteArray> requests = emulator.journalRequests();
  // The blank after "path=/" ends the request target, so a request for "path=/Documents" does not
  // match.
  const auto listing = std::find_if(requests.begin(), requests.end(),
                                    [](const QByteArray& r) { return r.startsWith("GET /v1/disk/resources?path=/ "); });
  ASSERT_NE(listing, requests.end()) << emulator.journal().toStdString();
  EXPECT_TRUE(listing->contains("\nAuthorization: OAuth " + w.Token.toUtf8()));
}

// The service's answer may come with capitals in the scheme, host and "code", and with parameters
// after the code; only the code goes to the exchange.
TEST_F(AuthorizationFlow, TheCodeRedirectIsRecognizedInAnyCaseAndWithMoreParameters) {
  SignInWindow w(settings());
  w.signIn({followAuthorization(emulator, [](const QString& address) {
    QString loud = address;
    loud.replace("https://localhost/?code=", "HTTPS://LOCALHOST/?CODE=");
    return loud + "&state=s1&cid=42";
  })});
  expectSignedIn(w);
}

// Redirects that end the dialog without a usable token: what the log shows, and the tree and
// Button1 stay disabled.
TEST_F(AuthorizationFlow, RedirectsThatDoNotSignIn) {
  const struct {
    const char* what;
    QString query;
    QStringList lines;  // a line ending in "*" is compared by its beginning
  } rows[] = {
      {"the user denied access",
       "?error=access_denied&error_description=The+user+denied",
       {"Ошибка авторизации на Яндекс Диске, код: access_denied"}},
      {"an error in capitals", "?ERROR=server_error", {"Ошибка авторизации на Яндекс Диске, код: server_error"}},
      {"an error without a value", "?error=&state=1", {"Ошибка авторизации на Яндекс Диске, код: "}},
      {"a code without a value",
       "?code=&state=1",
       {"An authorization code is needed before it can be changed into an access token."}},
      {"a code the service refuses, no preset token", "?code=0000deadbeef", {"Ошибка выполнения авторизации, *"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    // A new window per row, so that no log line, token or tree carries over from the row before.
    SignInWindow w(settings());
    w.signIn({visit(redirect(row.query))});

    const QStringList lines = w.lines();
    // Has to be an ASSERT: the loop below indexes both lists by the same number.
    ASSERT_EQ(lines.size(), row.lines.size()) << lines.join('\n').toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (row.lines[i].endsWith('*'))
        EXPECT_TRUE(lines[i].startsWith(row.lines[i].chopped(1))) << lines[i].toStdString();
      else
        EXPECT_EQ(lines[i], row.lines[i]);
    }
    EXPECT_TRUE(w.Token.isEmpty());
    EXPECT_FALSE(w.TreeViewYaDisk->isEnabled());
    EXPECT_FALSE(w.Button1->isEnabled());
    EXPECT_EQ(w.TreeViewYaDisk->topLevelItemCount(), 0);
    expectCommandEnded(w);
  }
}

TEST_F(AuthorizationFlow, ARefusedCodeFallsBackOnThePresetToken) {
  // The token comes from the emulator itself so that the listing made with it is accepted. The log
  // must then look like an ordinary success, with no line about the refused code.
  const QString preset = emulator.obtainToken();
  SignInWindow w(settings(preset));
  w.signIn({visit(redirect("?code=0000deadbeef"))});
  EXPECT_EQ(w.Token, preset);
  expectSignedIn(w);
}

// Pages of the service change nothing; the user closes the dialog; a second sign-in rebuilds the
// tree from nothing and replaces the token.
TEST_F(AuthorizationFlow, CancellingKeepsTheOldTreeDisabledAndASecondSignInRebuildsIt) {
  SignInWindow w(settings());
  w.signIn({followAuthorization(emulator)});
  const QString firstToken = w.Token;
  QTreeWidgetItem* root = w.TreeViewYaDisk->topLevelItem(0);
  root->setExpanded(true);
  // With an entry recorded here, the empty list found after the cancelled sign-in shows that the
  // command cleared it.
  ASSERT_EQ(w.ListIndexExpanding->size(), 1) << "the root's expansion was recorded";
  const QStringList signedIn = w.lines();

  // Starts as false, so the test also fails if the checking step is not reached. That step sits
  // between the page visits and the closing, while the dialog should still be up.
  bool stillOpen = false;
  w.signIn({visit(emulator.apiBase() + "/authorize?response_type=code"), test::showTitle("Вход"),
            [&](ScriptedBrowser& b) {
              stillOpen =
                  b.window()->isVisible() && w.lines() == signedIn && w.TreeViewYaDisk->topLevelItemCount() == 1;
            },
            pressClose()});
  EXPECT_TRUE(stillOpen) << "another page left the dialog open and the window as it was";
  EXPECT_EQ(w.lines(), signedIn) << "a cancelled sign-in writes nothing";
  EXPECT_EQ(w.firstLevel().size(), 3);
  EXPECT_FALSE(w.TreeViewYaDisk->isEnabled());
  EXPECT_FALSE(w.Button1->isEnabled());
  EXPECT_TRUE(w.Button2->isEnabled());
  EXPECT_EQ(w.Token, firstToken);
  expectCommandEnded(w);

  // The log still holds the first sign-in's two lines, and cancelling did not remove them. The
  // next expectSignedIn wants exactly two, so the test relies on this call to empty it.
  w.N2Click();
  w.signIn({followAuthorization(emulator)});
  expectSignedIn(w);
  EXPECT_NE(w.Token, firstToken);
  EXPECT_EQ(w.dialogsOpened, 3);
}

TEST_F(AuthorizationFlow, TheCommandOpensNothingWhileTheGuardIsHeld) {
  SignInWindow w(settings());
  // Set by hand, as if a command were already running. The click must leave it set, since it did
  // not take the guard, and the list stays null because no command began.
  w.FlsConnect = true;
  w.signIn({followAuthorization(emulator)});
  EXPECT_EQ(w.dialogsOpened, 0);
  EXPECT_TRUE(w.lines().isEmpty());
  EXPECT_TRUE(w.FlsConnect);
  EXPECT_FALSE(w.ListIndexExpanding);
}

TEST_F(AuthorizationFlow, WithoutAClientIdAMessageNamesTheSettingsFileAndNothingStarts) {
  Settings s = settings();
  s.clientId.clear();
  SignInWindow w(s);
  std::vector<MessageBox::Shown> shown;
  // The hook refers to a local, so it is removed right after the click, before that local goes
  // away.
  MessageBox::setTestHook([&](const MessageBox::Shown& box) { shown.push_back(box); });
  emulator.clearJournal();
  w.signIn({followAuthorization(emulator)});
  MessageBox::setTestHook(nullptr);

  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, s.missingMessage("oauth/client_id"));
  EXPECT_TRUE(shown[0].text.contains(emulator.settingsFile())) << shown[0].text.toStdString();
  EXPECT_EQ(w.dialogsOpened, 0);
  EXPECT_TRUE(emulator.journalRequests().isEmpty());
  EXPECT_FALSE(w.FlsConnect);
}

// A root listing that answers 200 with something else than a listing: one error line after the two
// success lines, the tree stays disabled and the command ends as usual.
TEST_F(AuthorizationFlow, ARootListingThatIsNotAListingLeavesTheTreeDisabled) {
  // The fault is limited to the listing request, so the code exchange goes through as usual.
  // Status 200 with a valid but empty JSON object means the error must come from reading the
  // answer, not from its status.
  ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources","status":200,"body":"{}"})"));
  SignInWindow w(settings());
  w.signIn({followAuthorization(emulator)});
  const QStringList lines = w.lines();
  ASSERT_EQ(lines.size(), 3) << lines.join('\n').toStdString();
  EXPECT_EQ(lines[0], "Авторизация выполнена успешно...");
  EXPECT_FALSE(w.TreeViewYaDisk->isEnabled());
  EXPECT_FALSE(w.Button1->isEnabled());
  expectCommandEnded(w);
}

}  // namespace
}  // namespace diskferry
