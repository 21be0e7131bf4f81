#pragma once

#include <QString>
#include <QWidget>
#include <functional>

namespace diskferry {

// The page view of the sign-in dialog. The dialog knows it only through this: the web view in the
// program, a scripted stand-in in tests.
class LoginBrowser : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;

  // Starts a navigation of the top page.
  virtual void navigate(const QString& address) = 0;

  // Asked before each navigation with its target; returning false cancels it.
  std::function<bool(const QString& address)> allowNavigation;

 signals:
  // A navigation of the top page or of a frame has ended, loaded or not; address is where the
  // browser was sent (empty if it gives none). A failed load counts: no server answers at the
  // redirect URI. A view that cannot see a frame's load end reports it when its request goes out.
  void navigationCompleted(const QString& address);
  void titleChanged(const QString& title);
};

}  // namespace diskferry
