#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/window_module.h"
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

  QStringList texts;
  for (int i = 0; i < count; ++i) texts << QString::fromLocal8Bit(arguments[i]);
  const diskferry::Invocation invocation = diskferry::readCommandLine(texts);

  if (invocation.kind == diskferry::Invocation::Kind::Window || invocation.kind == diskferry::Invocation::Kind::SignIn) {
    // The sign-in browser will not start as root with its sandbox on.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    return diskferry::runWindowModule(
        invocation.kind == diskferry::Invocation::Kind::Window ? diskferry::kWindowEntry : diskferry::kSignInEntry,
        count, arguments.data());
  }

  // Everything else runs without a window: only the core of Qt is loaded.
  QCoreApplication app(count, arguments.data());
  QCoreApplication::setApplicationName(QStringLiteral("diskferry"));
  diskferry::Console console;
  return diskferry::runCommand(invocation, console);
}
