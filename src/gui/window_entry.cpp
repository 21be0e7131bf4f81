// The module's entry points; the module exports nothing else.
#include <cstdlib>

#include "window/application.h"
#include "window/main_window.h"
#include "sign_in_command.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "config/settings.h"

#define DISKFERRY_MODULE_ENTRY extern "C" __attribute__((visibility("default")))

DISKFERRY_MODULE_ENTRY int diskferry_window_main(int argc, char** argv) {
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(argc, argv);
  diskferry::TfrmYaDisk frmYaDisk;  // the first window: closing it ends the program; Form2 comes with it
  frmYaDisk.show();
  return diskferry::Application::exec();
}

DISKFERRY_MODULE_ENTRY int diskferry_sign_in_main(int argc, char** argv) {
  diskferry::Console console;
  // Without a display the toolkit would end the program at once, with a message of its own.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    console.problem(QStringLiteral("diskferry sign-in: для окна входа нужен графический сеанс (DISPLAY не задан)"));
    return diskferry::kExitNotStarted;
  }
  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(argc, argv);
  // The dialog is the only window; its closing ends its own modal run, and the command goes on to
  // keep what it brought.
  diskferry::Application::setQuitOnLastWindowClosed(false);
  return diskferry::runSignInCommand(diskferry::Settings::load(), console);
}
