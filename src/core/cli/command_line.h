#pragma once

#include <QString>
#include <QStringList>

namespace diskferry {

// What `diskferry copy` prints on stdout.
enum class CopyOutput {
  Normal,   // the failed items' lines, notes on the list, the counter line
  Quiet,    // the failed items' lines and the counter line only
  Verbose,  // a line for every item, sent, skipped as identical or failed, besides the notes
  Json      // one JSON object per item, then one for the run, and nothing else
};

// What `diskferry copy` was asked to do.
struct CopyRequest {
  QString destination;  // a destination text as the tree writes it: "/", "A/B/"
  QString listFile = QStringLiteral("list.txt");  // "-" is standard input
  // Files and folders named instead of a list: each folder with its whole tree.
  QStringList sources;
  // Left out of the named folders (--exclude, repeatable).
  QStringList excludes;
  // Links to folders inside the named folders are entered (--follow-links).
  bool followLinks = false;
  bool skipIdentical = false;
  int retries = 0;
  // A folder level made or found earlier in the run is not asked again (off with
  // --no-trust-ensured-folders).
  bool trustEnsuredFolders = true;
  // Uploads in flight at once (--parallel N); 1 is one file after the other.
  int parallel = 4;
  // Every file sent is checked on the disk (off with --no-verify).
  bool verify = true;
  bool dryRun = false;
  CopyOutput output = CopyOutput::Normal;
  // Where the run's lines are appended as well, each after its time (--log-file); none when empty.
  QString logFile;
};

// What the program was started for.
struct Invocation {
  enum class Kind {
    Window,  // no arguments, or only the toolkit's own switches (-platform, --no-sandbox, ...)
    SignIn,        // the web-login dialog alone
    DeviceSignIn,  // sign-in --device: a code shown, to be entered on another device; no window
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

// Reads the program's arguments (the first one, the program's name, included). A command (copy,
// sign-in, sign-out), --help or --version, or one of copy's options, is the command line; the toolkit's
// switches and the allowed browser switches (and whatever follows --webEngineArgs) are the window's, as
// before. Any other switch is a mistake.
Invocation readCommandLine(const QStringList& arguments);

// The exit codes of the commands.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;      // an item failed (or would, for --dry-run), the run stopped for a
                                           // reason of its own, a sign-in failed
inline constexpr int kExitNotStarted = 2;  // usage, no display, settings, sign-in or list: nothing was done
inline constexpr int kExitSignIn = 4;      // the service refused the run's sign-in, and it could not be renewed
// A run that SIGINT or SIGTERM stopped exits with 128 and the signal's number (130, 143), as shells
// expect of a program a signal ended (StopSignals::exitStatus).

}  // namespace diskferry
