#include <unistd.h>

#include <cstdlib>

#include "app/application.h"
#include "app/main_window.h"

int main(int argc, char** argv) {
  // The sign-in browser will not start as root with its sandbox on.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(argc, argv);
  diskferry::TfrmYaDisk frmYaDisk;  // the first window: closing it ends the program; Form2 comes with it
  frmYaDisk.show();
  return diskferry::Application::exec();
}
