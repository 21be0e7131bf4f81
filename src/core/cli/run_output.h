#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "cli/command_line.h"
#include "copy/copy_engine.h"
#include "copy/list_file.h"

namespace diskferry {

class Console;

// The items diskferry copy goes over: the list without its empty lines (a blank line left at the end
// of a list edited by hand must not fail a nightly run; the window keeps every line an item), with
// the number of each item's line in the file.
struct CopyList {
  UploadList items;
  std::vector<qsizetype> lineNumbers;  // empty when no line was left out: item i is line i + 1
  qsizetype emptyLines = 0;

  qsizetype lineNumber(qsizetype index) const {
    return lineNumbers.empty() ? index + 1 : lineNumbers[std::size_t(index)];
  }
};
CopyList withoutEmptyLines(UploadList items);

// With --json, a run that could not start is a summary object of nothing done, with its error.
void tellNotStarted(Console& console, const CopyRequest& request, const QString& error);

// The remote file a line goes to, as the run makes it (not encoded), and its remote folder.
struct RemoteTarget {
  QString directory;
  QString file;
};
RemoteTarget remoteTargetOf(const QString& destination, const QString& line);

// What diskferry copy prints on stdout, as --quiet, --verbose or --json ask. Problems go to stderr
// whatever the mode.
class RunOutput {
 public:
  RunOutput(Console& console, const CopyRequest& request, const CopyList& list);

  bool json() const { return m_mode == CopyOutput::Json; }

  // A note on the run (not an error): left out by --quiet; --json tells it in the summary.
  void note(const QString& text);
  // A line of the run's own, the interruption line: with --json it goes to stderr.
  void runLine(const QString& text);
  // An item as it ended; interrupted when a signal's Stop cut it.
  void item(qsizetype index, const ItemEnd& end, bool interrupted);
  // An item's failed attempt tried again: --verbose tells it.
  void retry(const ItemRetry& retry);
  // Skipping identical files, unchanged tells how many were found the same and not sent; error, why the
  // run ended before its end (--json tells it in the summary).
  void summary(int copied, int processed, int total, bool interrupted, std::optional<int> unchanged = {},
               const QString& error = {});
  // A line of --dry-run: where it goes, and why the run would not copy it (empty when it would).
  void planned(qsizetype index, const QString& remote, const QString& problem);
  void plannedSummary(int total, int problems);
  // A line of --dry-run --skip-identical: what the run would do with it, and why it would not copy it
  // (empty unless it would fail).
  enum class Plan { Send, Unchanged, Fail };
  struct PlanCounts {
    int send = 0;
    int unchanged = 0;
    int problems = 0;
  };
  void plannedSend(qsizetype index, const QString& remote, Plan plan, const QString& problem);
  // Its summary, over the lines looked at; interrupted by a Stop, or ended with error (the run's line).
  void plannedSendSummary(const PlanCounts& counts, bool interrupted, const QString& error = {});

 private:
  Console& m_console;
  CopyOutput m_mode;
  QString m_destination;
  const CopyList& m_list;
};

}  // namespace diskferry
