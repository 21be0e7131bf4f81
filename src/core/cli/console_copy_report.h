#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <functional>
#include <optional>
#include <set>

#include "cli/progress_line.h"
#include "copy/copy_engine.h"
#include "http/transfer_events.h"

namespace diskferry {

class Console;
class RunControl;
class RunOutput;
class StopSignals;

// The terminal's side of a copy run: the run's lines, each item as the output mode tells it in its
// turn (list order, as the run tells it), and the progress line. An item that failed once a signal
// had stopped the run was cut by it, and its line says so. The signals' Stop is the run control's,
// which the client carries to every request of the run.
class ConsoleCopyReport final : public CopyReport, public TransferEvents {
 public:
  ConsoleCopyReport(Console& console, RunOutput& output, const StopSignals& stop);

  // Asked as an item fails, before it is told; it may end the run (endRun).
  std::function<void()> itemFailed;

  // Ends the run at once with one line of its own and the exit code it is to end with: the items
  // ended so far are told in their turn, none that ends after, not even the counters.
  void endRun(const QString& line, int exitCode, RunControl& control);
  const std::optional<int>& endedWith() const { return m_endedWith; }
  const QString& endedLine() const { return m_endedLine; }

  void logLine(const QString& line) override;
  void runBegins(int total) override;
  void itemBegins(int index, int total, const QString& line) override;
  void itemEnded(const ItemEnd& end) override;
  void itemInTurn(const ItemEnd& end) override;
  void itemDone(int, int, int) override {}
  // Side by side, the line tells the bytes of every upload in flight; their sum has no one rate.
  void transfersMoved(std::int64_t sent, std::int64_t size) override;
  void itemRetries(const ItemRetry& retry) override;

  void workBegin(WorkMode mode, std::int64_t workCountMax) override;
  void work(WorkMode mode, std::int64_t workCount) override;
  void workEnd(WorkMode mode) override;

 private:
  void draw(bool force);

  Console& m_console;
  RunOutput& m_output;
  const StopSignals& m_signals;
  std::set<int> m_endedUntold;  // items ended before the run was ended, until their turn
  ProgressState m_state;
  QElapsedTimer m_upload;
  QElapsedTimer m_drawn;
  QTimer m_redraw;
  std::optional<int> m_endedWith;  // the run was ended (endRun), with this exit code
  QString m_endedLine;             // and this line
};

}  // namespace diskferry
