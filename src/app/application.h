#pragma once

#include <QApplication>

namespace diskferry {

// The GUI application. An exception that escapes an event handler is shown in the standard error
// box with its text, and the message loop goes on.
class Application : public QApplication {
  Q_OBJECT

 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
};

}  // namespace diskferry
