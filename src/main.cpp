#include <unistd.h>

#include <QCoreApplication>
#include <QStringList>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/window_module.h"
#include "shell/said.h"
#include "shell/start_switches.h"

int main(int argc, char** argv) {
  // Nothing outside the program may turn its checks off: the variables that would are gone before
  // libcurl, OpenSSL or the sign-in browser read them, and the browser gets only the switches it may
  // need.
  for (const char* name : diskferry::kUnsafeVariables) unsetenv(name);
  std::vector<std::string> dropped;
  if (const char* flags = std::getenv("QTWEBENGINE_CHROMIUM_FLAGS")) {
    const std::string kept = diskferry::allowedBrowserFlags(flags, dropped);
    if (kept != flags) setenv("QTWEBENGINE_CHROMIUM_FLAGS", kept.c_str(), 1);
  }

  QStringList texts;
  for (int i = 0; i < argc; ++i) texts << QString::fromLocal8Bit(argv[i]);
  diskferry::Invocation invocation = diskferry::readCommandLine(texts);

  if (invocation.kind == diskferry::Invocation::Kind::Window ||
      invocation.kind == diskferry::Invocation::Kind::SignIn) {
    diskferry::WindowArguments window = diskferry::windowArguments(argc, argv);
    // Without a display the toolkit would abort the program; it says so in a line instead.
    const auto variable = [](const char* name) -> std::string_view {
      const char* value = std::getenv(name);
      return value ? value : "";
    };
    if (diskferry::displayMissing(diskferry::chosenPlatform(window.kept, std::getenv("QT_QPA_PLATFORM")),
                                  variable("DISPLAY"), variable("WAYLAND_DISPLAY"))) {
      // The line is the command line's: in the messages' language.
      QCoreApplication app(argc, argv);
      diskferry::installTranslation();
      diskferry::Console().problem(
          invocation.kind == diskferry::Invocation::Kind::Window
              ? diskferry::Said::tr("diskferry: нет дисплея для окна (DISPLAY и WAYLAND_DISPLAY не заданы); без окна "
                               "работают diskferry copy и diskferry sign-out")
              : diskferry::Said::tr("diskferry: нет дисплея для окна входа (DISPLAY и WAYLAND_DISPLAY не заданы); "
                               "без окна войдите командой diskferry sign-in --device"));
      return diskferry::kExitNotStarted;
    }
    dropped.insert(dropped.end(), window.dropped.begin(), window.dropped.end());
    if (!dropped.empty()) diskferry::Console().problem(diskferry::droppedSwitchesLine(dropped));
    const int count = static_cast<int>(window.kept.size());
    window.kept.push_back(nullptr);
    // The sign-in browser will not start as root with its sandbox on.
    if (geteuid() == 0) setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
    return diskferry::runWindowModule(
        invocation.kind == diskferry::Invocation::Kind::Window ? diskferry::kWindowEntry : diskferry::kSignInEntry,
        count, window.kept.data());
  }

  // Everything else runs without a window: only the core of Qt is loaded.
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("diskferry"));
  // Under an English messages locale the command line speaks English, its help and usage lines too.
  if (diskferry::installTranslation()) invocation = diskferry::readCommandLine(texts);
  diskferry::Console console;
  return diskferry::runCommand(invocation, console);
}
