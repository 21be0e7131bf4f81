#pragma once

#include <memory>

class QSocketNotifier;

namespace diskferry {

// SIGINT and SIGTERM as the user's Stop for a run without a window. The handler only writes a byte
// to a pipe; the pipe's notifier, delivered wherever the thread processes its events (inside every
// transfer event and wait of the run), sets the flag, which the run's transfer events act on. A
// second signal of the same kind ends the program as it would without the handler. One at a time in
// a process.
class StopSignals {
 public:
  StopSignals();
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  bool requested() const { return m_requested; }

 private:
  std::unique_ptr<QSocketNotifier> m_notifier;
  bool m_requested = false;
};

}  // namespace diskferry
