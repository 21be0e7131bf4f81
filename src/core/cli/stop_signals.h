#pragma once

#include <memory>

#include "shell/run_control.h"

class QSocketNotifier;

namespace diskferry {

// SIGINT and SIGTERM as the user's Stop for a run without a window. The handler only writes a byte
// to a pipe; the pipe's notifier, delivered wherever the thread processes its events (inside every
// transfer event and wait of the run), stops the run control, which the run and its requests honour.
// A second signal of the same kind ends the program as it would without the handler. One at a time
// in a process.
class StopSignals {
 public:
  explicit StopSignals(RunControl& control);
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool requested() const { return m_control.stopped(); }
  // Whether a signal came, rather than the run being stopped for a reason of its own.
  bool signalled() const { return m_signal != 0; }
  // The exit status a shell expects of a program its first signal ended: 128 and the signal's number
  // (130 for SIGINT, 143 for SIGTERM).
  int exitStatus() const { return 128 + m_signal; }

 private:
  RunControl& m_control;
  int m_signal = 0;  // the first that came
  std::unique_ptr<QSocketNotifier> m_notifier;
};

}  // namespace diskferry
