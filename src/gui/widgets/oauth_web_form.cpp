/*
 * Shows a login page in a modal dialog and lets the caller's hooks follow its navigation and end
 * it. A navigation about to start is put to the before-hook at once, since the browser needs a yes
 * or no. Finished navigations and title changes become reports that go through a queue, one hook
 * call at a time. Both paths share m_closeRequested: once it is set, navigations are refused and
 * reports dropped until the next ShowModalWithURL clears it.
 */
#include "widgets/oauth_web_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

#include "widgets/login_browser.h"

namespace diskferry {

namespace {

constexpr int kWidth = 635;
constexpr int kHeight = 563;

}  // namespace

Tfrm_OAuthWebForm::Tfrm_OAuthWebForm(QWidget* owner, const BrowserFactory& makeBrowser)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("frm_OAuthWebForm"));
  setWindowTitle(QStringLiteral("OAuth Web-Login"));
  setFont(QFont(QStringLiteral("Tahoma"), 8));

  Browser = makeBrowser(this);
  Browser->setObjectName(QStringLiteral("Browser"));

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  Label1 = new QLabel(
      QStringLiteral("This windows will close automatically when a token could be detected and extracted."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);

  btn_Close = new QPushButton(QStringLiteral("Close"), this);
  btn_Close->setObjectName(QStringLiteral("btn_Close"));
  // Enter typed into the page must not close the dialog.
  btn_Close->setAutoDefault(false);

  resize(kWidth, kHeight);
  // Qt holds back a hidden widget's resize event until it is shown, so the first layout is made
  // here, after all four controls exist.
  placeControls();

  Browser->allowNavigation = [this](const QString& address) { return beforeNavigation(address); };
  connect(Browser, &LoginBrowser::navigationCompleted, this, [this](const QString& address) {
    report({false, address});
  });
  connect(Browser, &LoginBrowser::titleChanged, this, [this](const QString& title) { report({true, title}); });
  connect(btn_Close, &QPushButton::clicked, this, &Tfrm_OAuthWebForm::requestClose);

  // Key preview: the page's own widgets come and go with the browser, so keys are watched for the
  // whole application and those aimed at this dialog are seen first.
  qApp->installEventFilter(this);
}

// The browser is a child widget, destroyed only by the base class after this object's own members
// are gone. Its navigation callback captures this dialog, so it is cleared here.
Tfrm_OAuthWebForm::~Tfrm_OAuthWebForm() {
  qApp->removeEventFilter(this);
  Browser->allowNavigation = nullptr;
}

void Tfrm_OAuthWebForm::ShowModalWithURL(const QString& AURL) {
  // The previous closing left the flag set, and with it beforeNavigation would refuse the new
  // address.
  m_closeRequested = false;
  Browser->navigate(AURL);
  exec();
}

// Anchors: the browser follows all four sides, the line the width and the bottom, the label the
// bottom left and the button the bottom right.
void Tfrm_OAuthWebForm::resizeEvent(QResizeEvent* event) {
  QDialog::resizeEvent(event);
  placeControls();
}

// At the initial 635 by 563 the browser is 619 by 508 and ends at y 516, the line lies at 522, and
// the button spans x 552 to 627, keeping the 8 pixel margin.
void Tfrm_OAuthWebForm::placeControls() {
  const int w = width();
  const int h = height();
  Browser->setGeometry(8, 8, w - 16, h - 55);
  Bevel1->setGeometry(8, h - 41, w - 16, 2);
  Label1->setGeometry(8, h - 28, 477, 13);
  btn_Close->setGeometry(w - 83, h - 33, 75, 25);
}

void Tfrm_OAuthWebForm::closeEvent(QCloseEvent* event) {
  // While a queued hook runs, the dialog stays open and only the wish is noted; report closes it
  // after the hook returns.
  if (m_inHook) {
    event->ignore();
    m_closeRequested = true;
    return;
  }
  QDialog::closeEvent(event);
}

void Tfrm_OAuthWebForm::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    requestClose();
    return;
  }
  QDialog::keyPressEvent(event);
}

bool Tfrm_OAuthWebForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    auto* widget = qobject_cast<QWidget*>(watched);
    // Escape sent to the dialog itself is left to keyPressEvent, and other windows of the
    // application keep theirs.
    if (widget && widget != this && widget->window() == this) {
      requestClose();
      return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

bool Tfrm_OAuthWebForm::beforeNavigation(const QString& address) {
  if (m_closeRequested) return false;
  if (!OnBeforeRedirect) return true;
  bool DoCloseWebView = false;
  OnBeforeRedirect(address, DoCloseWebView);
  if (!DoCloseWebView) return true;
  requestClose();
  return false;
}

// A report arriving while a hook runs is only queued, and the outer call's loop delivers it next.
// If a hook asks to close with two reports waiting, the loop stops and both are discarded.
void Tfrm_OAuthWebForm::report(Report report) {
  if (m_closeRequested) return;
  m_pending.push_back(std::move(report));
  if (m_inHook) return;
  m_inHook = true;
  while (!m_pending.empty() && !m_closeRequested) {
    const Report next = std::move(m_pending.front());
    m_pending.pop_front();
    deliver(next);
  }
  m_pending.clear();
  m_inHook = false;
  if (m_closeRequested) done(QDialog::Rejected);
}

void Tfrm_OAuthWebForm::deliver(const Report& report) {
  bool DoCloseWebView = false;
  if (report.isTitle) {
    // A repeated title is not passed on, whereas a repeated address is.
    if (report.text == m_lastTitle) return;
    m_lastTitle = report.text;
    if (OnTitleChanged) OnTitleChanged(report.text, DoCloseWebView);
  } else {
    m_lastAddress = report.text;
    if (OnAfterRedirect) OnAfterRedirect(report.text, DoCloseWebView);
  }
  if (DoCloseWebView) m_closeRequested = true;
}

// However it closes, nothing the browser reports afterwards reaches a hook.
void Tfrm_OAuthWebForm::done(int result) {
  m_closeRequested = true;
  QDialog::done(result);
}

void Tfrm_OAuthWebForm::requestClose() {
  m_closeRequested = true;
  if (!m_inHook) done(QDialog::Rejected);
}

}  // namespace diskferry
