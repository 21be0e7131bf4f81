#pragma once

#include <QString>
#include <QStringList>

namespace diskferry {

// What `diskferry copy` was asked to do.
struct CopyRequest {
  QString destination;  // a destination text as the tree writes it: "/", "A/B/"
  QString listFile = QStringLiteral("list.txt");
  bool skipIdentical = false;
  int retries = 0;
  // A folder level made or found earlier in the run is not asked again (off with
  // --no-trust-ensured-folders).
  bool trustEnsuredFolders = true;
  // Uploads in flight at once (--parallel N); 1 is one file after the other.
  int parallel = 4;
  bool dryRun = false;
};

// What the program was started for.
struct Invocation {
  enum class Kind {
    Window,   // no arguments, or only the toolkit's own switches (-platform, --no-sandbox, ...)
    SignIn,   // the web-login dialog alone
    SignOut,
    Copy,
    Help,     // text holds the help
    Version,  // text holds the version line
    Usage     // a mistake in the arguments: text holds the one line that says what
  };
  Kind kind = Kind::Window;
  QString text;
  CopyRequest copy;
};

// Reads the program's arguments (the first one, the program's name, included). Only a command
// (copy, sign-in, sign-out), --help or --version, or one of copy's options, leaves the window: the
// window keeps taking the toolkit's switches as before.
Invocation readCommandLine(const QStringList& arguments);

// The exit codes of the commands.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;       // an item failed, the run was stopped, a sign-in failed
inline constexpr int kExitNotStarted = 2;   // usage, settings, sign-in or list: nothing was done

}  // namespace diskferry
