#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/application.h"
#include "app/main_window.h"
#include "shell/start_switches.h"

int main(int argc, char** argv) {
  // Nothing outside the program may turn its checks off: the switches and variables that would are
  // gone before libcurl, OpenSSL or the sign-in browser read them.
  for (const char* name : diskferry::kUnsafeVariables) unsetenv(name);
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    const std::string kept = diskferry::withoutWeakeningFlags(flags);
    if (kept != flags) setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
  }
  std::vector<char*> arguments = diskferry::withoutWeakeningSwitches(argc, argv);
  int count = static_cast<int>(arguments.size());
  arguments.push_back(nullptr);

  // The sign-in browser will not start as root with its sandbox on.
  if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);

  QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
  diskferry::Application app(count, arguments.data());
  diskferry::TfrmYaDisk frmYaDisk;  // the first window: closing it ends the program; Form2 comes with it
  frmYaDisk.show();
  return diskferry::Application::exec();
}
