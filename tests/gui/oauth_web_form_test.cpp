/*
 * Runs Tfrm_OAuthWebForm with a ScriptedBrowser in place of a web view, so that navigations, title
 * changes and user actions come from a list of steps. The form's hooks append what they are told
 * to a HookLog, and ShowModalWithURL returns once the dialog has closed, after which the log is
 * compared as a whole. The hooks hold the log by reference, so each test declares it before the
 * form and it outlives the form.
 */
#include "widgets/oauth_web_form.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "support/qt_print.h"
#include "scripted_browser.h"

namespace diskferry {
namespace {

using test::ScriptedBrowser;
using test::showTitle;
using test::visit;

// Hooks of every kind write to the same list, so a comparison also checks the order of address and
// title reports.
struct HookLog {
  QStringList events;  // "after:<address>", "before:<address>", "title:<title>"
};

// A dialog with a scripted browser whose hooks record what they are called with.
std::unique_ptr<Tfrm_OAuthWebForm> makeForm(std::vector<ScriptedBrowser::Step> steps, HookLog& run,
                                            const QString& closeAt = {}) {
  // The form gets a factory instead of a finished browser, so the browser is created with the
  // parent passed to the factory. The steps are captured by value because the factory may outlive
  // this function's parameter.
  auto form = std::make_unique<Tfrm_OAuthWebForm>(
      nullptr, [steps](QWidget* parent) { return new ScriptedBrowser(steps, parent); });
  // The flag has to arrive as false at each call; setting it to true is how a hook asks the form
  // to close. Here that happens only at closeAt, which is copied since the caller may pass a
  // temporary.
  form->OnAfterRedirect = [&run, closeAt](const QString& AURL, bool& DoCloseWebView) {
    EXPECT_FALSE(DoCloseWebView);
    run.events << QStringLiteral("after:") + AURL;
    if (AURL == closeAt) DoCloseWebView = true;
  };
  form->OnTitleChanged = [&run](const QString& ATitle, bool& DoCloseWebView) {
    EXPECT_FALSE(DoCloseWebView);
    run.events << QStringLiteral("title:") + ATitle;
  };
  return form;
}

// The cast holds only for forms whose factory makes a ScriptedBrowser, as makeForm's does.
ScriptedBrowser& browserOf(Tfrm_OAuthWebForm& form) { return *static_cast<ScriptedBrowser*>(form.Browser); }

// Lets the loop run a little so that steps left in a script would have shown up.
void settle() {
  // The wait is a fixed 50 ms because the callers check that something does not happen, so there
  // is no condition to wait for.
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < 50) QApplication::processEvents();
}

TEST(OAuthWebForm, WindowAndControlsFollowTheWindowsSize) {
  HookLog run;
  const auto form = makeForm({}, run);
  EXPECT_EQ(form->windowTitle(), QStringLiteral("OAuth Web-Login"));
  EXPECT_EQ(form->size(), QSize(635, 563));
  EXPECT_NE(form->minimumSize(), form->maximumSize()) << "the dialog is resizable";
  EXPECT_EQ(form->Browser->objectName(), QStringLiteral("Browser"));
  EXPECT_EQ(form->Label1->text(),
            QStringLiteral("This windows will close automatically when a token could be detected and extracted."));
  EXPECT_TRUE(form->Label1->font().bold());
  EXPECT_EQ(form->btn_Close->text(), QStringLiteral("Close"));
  EXPECT_EQ(form->Bevel1->frameShape(), QFrame::HLine);

  EXPECT_EQ(form->Browser->geometry(), QRect(8, 8, 619, 508));
  EXPECT_EQ(form->Bevel1->geometry(), QRect(8, 522, 619, 2));
  EXPECT_EQ(form->Label1->geometry(), QRect(8, 535, 477, 13));
  EXPECT_EQ(form->btn_Close->geometry(), QRect(552, 530, 75, 25));

  form->show();
  form->resize(835, 663);
  // The resize of a shown window may need events to be processed, so the size is awaited before
  // the layout is read. The window grows by 200 by 100: the browser takes up both, the line widens
  // and moves down, the label only moves down, and the button keeps its size and moves by both.
  QTRY_COMPARE(form->size(), QSize(835, 663));
  EXPECT_EQ(form->Browser->geometry(), QRect(8, 8, 819, 608));
  EXPECT_EQ(form->Bevel1->geometry(), QRect(8, 622, 819, 2));
  EXPECT_EQ(form->Label1->geometry(), QRect(8, 635, 477, 13));
  EXPECT_EQ(form->btn_Close->geometry(), QRect(752, 630, 75, 25));
}

TEST(OAuthWebForm, ReportsEveryNavigationAndOnlyNewTitlesUntilAHookClosesIt) {
  HookLog run;
  // The second "Sign in" repeats the current title and gives no report. The visit to closeAt
  // closes the dialog, so the last step goes unreported: the opening address and six steps give
  // five events.
  const auto form =
      makeForm({visit("https://id.example/login"), showTitle("Sign in"), showTitle("Sign in"), showTitle("Allow?"),
                visit("https://localhost:9/?code=1"), visit("https://late.example/")},
               run, "https://localhost:9/?code=1");
  form->ShowModalWithURL("https://id.example/authorize?response_type=code");

  EXPECT_EQ(browserOf(*form).requested, QStringList{"https://id.example/authorize?response_type=code"});
  EXPECT_EQ(run.events,
            (QStringList{"after:https://id.example/authorize?response_type=code", "after:https://id.example/login",
                         "title:Sign in", "title:Allow?", "after:https://localhost:9/?code=1"}));
  EXPECT_EQ(form->lastAddress(), "https://localhost:9/?code=1");
  EXPECT_EQ(form->lastTitle(), "Allow?");
  settle();
  EXPECT_EQ(run.events.size(), 5) << "nothing is reported once the dialog has closed";
}

// Each way a user closes the dialog ends the modal run; nothing after it is reported.
TEST(OAuthWebForm, TheUserClosesIt) {
  const std::pair<const char*, std::function<void(Tfrm_OAuthWebForm&)>> ways[] = {
      {"Close button", [](Tfrm_OAuthWebForm& f) { QTest::mouseClick(f.btn_Close, Qt::LeftButton); }},
      {"Escape on the dialog", [](Tfrm_OAuthWebForm& f) { QTest::keyClick(&f, Qt::Key_Escape); }},
      {"Escape inside the page", [](Tfrm_OAuthWebForm& f) { QTest::keyClick(f.Browser, Qt::Key_Escape); }},
      {"title bar", [](Tfrm_OAuthWebForm& f) { f.close(); }},
  };
  for (const auto& [way, closeIt] : ways) {
    SCOPED_TRACE(way);
    HookLog run;
    // The first step closes the dialog from within the browser's script, finding the form as the
    // browser's top-level window. The init-capture is there because a structured binding could not
    // be captured directly before C++20; it refers to an element of ways, which outlives the form.
    const auto form =
        makeForm({[&closeIt = closeIt](ScriptedBrowser& b) { closeIt(*static_cast<Tfrm_OAuthWebForm*>(b.window())); },
                  visit("https://id.example/after")},
                 run);
    form->ShowModalWithURL("https://id.example/authorize");
    EXPECT_FALSE(form->isVisible());
    settle();
    // The single report is for the address passed to ShowModalWithURL, made before the script
    // closed the dialog.
    EXPECT_EQ(run.events, QStringList{"after:https://id.example/authorize"});
  }
}

// A hook may run the window's messages (a request in flight). What the browser reports meanwhile
// waits for it, and a click on Close then takes effect once the hook has returned.
TEST(OAuthWebForm, HooksRunOneAtATimeAndACloseWaitsForTheRunningHook) {
  HookLog run;
  // Built by hand instead of through makeForm because this hook has to reach the form itself to
  // click its button.
  auto form = std::make_unique<Tfrm_OAuthWebForm>(
      nullptr, [](QWidget* parent) { return new ScriptedBrowser({visit("https://id.example/second")}, parent); });
  bool insideHook = false;
  form->OnAfterRedirect = [&](const QString& AURL, bool&) {
    EXPECT_FALSE(insideHook) << "hook entered again for " << AURL.toStdString();
    insideHook = true;
    run.events << QStringLiteral("after:") + AURL;
    // The first settle() gives the scripted visit time to arrive while the hook is still running;
    // insideHook would expose a nested call. The second gives the click on Close time to act, yet
    // the dialog must still be visible until the hook returns.
    if (AURL.endsWith(QLatin1String("first"))) {
      settle();
      QTest::mouseClick(form->btn_Close, Qt::LeftButton);
      settle();
      EXPECT_TRUE(form->isVisible());
    }
    insideHook = false;
  };
  form->ShowModalWithURL("https://id.example/first");
  EXPECT_FALSE(form->isVisible());
  EXPECT_EQ(run.events, QStringList{"after:https://id.example/first"})
      << "the report that waited is dropped once a close was asked for";
}

TEST(OAuthWebForm, ABeforeRedirectHookMayCancelTheNavigationAndCloseTheDialog) {
  HookLog run;
  const auto form = makeForm({visit("https://id.example/page"), visit("https://stop.example/")}, run);
  // makeForm leaves this hook unset. It is called ahead of each navigation, so "before:" precedes
  // the matching "after:"; for the stop address it sets the flag, and the log ends without an
  // "after:" because that navigation never took place.
  form->OnBeforeRedirect = [&run](const QString& AURL, bool& DoCloseWebView) {
    run.events << QStringLiteral("before:") + AURL;
    DoCloseWebView = AURL.startsWith(QLatin1String("https://stop.example"));
  };
  form->ShowModalWithURL("https://id.example/authorize");
  EXPECT_EQ(run.events, (QStringList{"before:https://id.example/authorize", "after:https://id.example/authorize",
                                     "before:https://id.example/page", "after:https://id.example/page",
                                     "before:https://stop.example/"}));
}

}  // namespace
}  // namespace diskferry
