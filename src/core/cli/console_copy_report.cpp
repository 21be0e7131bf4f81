#include "cli/console_copy_report.h"

#include "cli/console.h"
#include "cli/run_output.h"
#include "cli/stop_signals.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// The progress line is redrawn at most this often: a terminal written to at every piece of an upload
// would slow the upload down.
constexpr qint64 kRedrawEveryMs = 200;

}  // namespace

ConsoleCopyReport::ConsoleCopyReport(Console& console, RunOutput& output, const StopSignals& stop)
    : m_console(console), m_output(output), m_signals(stop) {
  // The line is drawn again while the run waits with nothing moving (a connect, a held answer).
  if (m_console.showsProgress()) {
    QObject::connect(&m_redraw, &QTimer::timeout, [this] { draw(false); });
    m_redraw.start(kRedrawEveryMs);
  }
}

void ConsoleCopyReport::endRun(const QString& line, int exitCode, RunControl& control) {
  m_endedWith = exitCode;
  m_endedLine = line;
  m_console.problem(line);
  control.stop();
}

// The run's own lines: the items' lines come in their turn.
void ConsoleCopyReport::logLine(const QString& line) {
  if (!m_endedWith) m_output.runLine(line);
}

void ConsoleCopyReport::runBegins(int total) { m_state.total = total; }

void ConsoleCopyReport::itemBegins(int index, int total, const QString& line) {
  m_state = ProgressState{index, total, line, 0, -1, 0};
  draw(true);
}

void ConsoleCopyReport::itemEnded(const ItemEnd& end) {
  if (end.outcome == ItemEnd::Outcome::Failed && itemFailed && !m_endedWith) itemFailed();
  if (!m_endedWith) m_endedUntold.insert(end.index);
}

void ConsoleCopyReport::itemInTurn(const ItemEnd& end) {
  if (m_endedUntold.erase(end.index) == 0) return;
  const bool failed = end.outcome == ItemEnd::Outcome::Failed;
  m_output.item(end.index, end, failed && end.stopped && m_signals.signalled());
}

void ConsoleCopyReport::transfersMoved(std::int64_t sent, std::int64_t size) {
  m_state.sent = sent;
  m_state.size = size > 0 ? size : -1;
  m_state.seconds = 0;
  draw(false);
}

void ConsoleCopyReport::itemRetries(const ItemRetry& retry) {
  if (!m_endedWith) m_output.retry(retry);
}

void ConsoleCopyReport::workBegin(WorkMode mode, std::int64_t workCountMax) {
  if (mode == WorkMode::Write) {
    m_state.size = workCountMax;
    m_state.sent = 0;
    m_upload.start();
  }
  draw(true);
}

void ConsoleCopyReport::work(WorkMode mode, std::int64_t workCount) {
  if (mode == WorkMode::Write) {
    m_state.sent = workCount;
    m_state.seconds = static_cast<double>(m_upload.elapsed()) / 1000;
  }
  draw(false);
}

void ConsoleCopyReport::workEnd(WorkMode) { draw(false); }

void ConsoleCopyReport::draw(bool force) {
  if (m_endedWith || !m_console.showsProgress() ||
      (!force && m_drawn.isValid() && m_drawn.elapsed() < kRedrawEveryMs))
    return;
  m_drawn.start();
  m_console.progress(progressLineText(m_state, m_console.width()));
}

}  // namespace diskferry
