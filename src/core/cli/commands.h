#pragma once

#include "cli/command_line.h"

namespace diskferry {

class Console;
struct Settings;

// Runs a command of the command line that needs no window (help, version, a usage mistake,
// sign-out, copy) inside a QCoreApplication; the exit code.
int runCommand(const Invocation& invocation, Console& console);

// diskferry copy: the window's copy engine without a window, against the settings' disk service.
int runCopyCommand(const CopyRequest& request, const Settings& settings, Console& console);

// diskferry sign-in --device: a code from the service, shown with the address where the user enters
// it on any device; the token endpoint polled at the service's interval (slower when it asks) until
// the user has allowed the sign-in, refused it, or the code has lapsed. The sign-in is kept in the
// Secret Service, or without one in the settings file; one line says where. No display needed.
int runDeviceSignInCommand(const Settings& settings, Console& console);

// diskferry sign-out: removes the kept sign-in of the settings' API base and client id.
int runSignOutCommand(const Settings& settings, Console& console);

}  // namespace diskferry
