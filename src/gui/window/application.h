#pragma once

#include <QApplication>

#include <concepts>
#include <functional>
#include <utility>

namespace diskferry {

// Runs a handler; an exception that escapes it is shown in the standard error box with its text and
// the program goes on. The window's handlers are run this way so that no exception ever unwinds through
// the GUI library's own code, which is not written for it.
void runHandler(const std::function<void()>& handler);

// A handler for a signal connection, run through runHandler.
template <typename Handler>
auto guarded(Handler handler) {
  return [handler = std::move(handler)](auto&&... args)
           requires std::invocable<const Handler&, decltype(args)...>
  { runHandler([&] { handler(std::forward<decltype(args)>(args)...); }); };
}

// The GUI application. An exception that still reaches the message loop is shown in the standard
// error box as well, and the message loop goes on.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace diskferry
