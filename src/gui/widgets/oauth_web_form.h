#pragma once

#include <QDialog>
#include <QString>
#include <deque>
#include <functional>

class QFrame;
class QLabel;
class QPushButton;

namespace diskferry {

class LoginBrowser;

// The modal web-login dialog: a page view that reports every navigation and title change to hooks
// set by the caller, and closes when a hook asks for it or the user closes it.
class Tfrm_OAuthWebForm : public QDialog {
  Q_OBJECT

 public:
  using RedirectHook = std::function<void(const QString& AURL, bool& DoCloseWebView)>;
  using TitleHook = std::function<void(const QString& ATitle, bool& DoCloseWebView)>;
  using BrowserFactory = std::function<LoginBrowser*(QWidget* parent)>;

  // makeBrowser gives the page view, owned by the dialog.
  Tfrm_OAuthWebForm(QWidget* owner, const BrowserFactory& makeBrowser);
  ~Tfrm_OAuthWebForm() override;

  LoginBrowser* Browser = nullptr;
  QFrame* Bevel1 = nullptr;
  QLabel* Label1 = nullptr;
  QPushButton* btn_Close = nullptr;

  RedirectHook OnBeforeRedirect;
  RedirectHook OnAfterRedirect;
  TitleHook OnTitleChanged;

  const QString& lastAddress() const { return m_lastAddress; }
  const QString& lastTitle() const { return m_lastTitle; }

  // Sends the browser to AURL and runs the dialog modally; returns when it has closed.
  void ShowModalWithURL(const QString& AURL);
  void done(int result) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Report {
    bool isTitle;
    QString text;
  };

  void placeControls();
  bool beforeNavigation(const QString& address);
  void report(Report report);
  void deliver(const Report& report);
  void requestClose();

  QString m_lastAddress;
  QString m_lastTitle;
  // Hooks run one at a time: what the browser reports while a hook runs (it may process the window's
  // messages) waits for it, and a close asked for meanwhile takes effect once it has returned.
  std::deque<Report> m_pending;
  bool m_inHook = false;
  bool m_closeRequested = false;
};

}  // namespace diskferry
