#pragma once

#include <QString>

namespace diskferry {

// The window and the sign-in dialog, with the widget and web engine libraries they need, live in a
// module of their own (diskferry-window.so) that the program loads only to show one of them: a run
// without a window never maps those libraries. Its two entry points, each creating the application
// object and running it to its end; the exit code.
using ModuleEntry = int (*)(int argc, char** argv);
inline constexpr char kWindowEntry[] = "diskferry_window_main";
inline constexpr char kSignInEntry[] = "diskferry_sign_in_main";

// Where the module is: its place relative to the program's own file, as installed and in the build
// tree alike.
QString windowModulePath();

// Loads the module and runs entry. When it cannot be loaded, says why on stderr and returns 1.
int runWindowModule(const char* entry, int argc, char** argv);

}  // namespace diskferry
