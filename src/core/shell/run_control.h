#pragma once

#include <chrono>

namespace diskferry {

// Stop and Pause of the requests and runs in progress, set by the window's Stop and Pause buttons or by
// the command line's signals, and read by everything that honours them: the transport at every
// transfer event of a request (Pause holds it there, Stop cuts it once the pause is lifted), a listing
// between its pages, and the copy run between its steps and in its waits.
class RunControl {
 public:
  // stopAtOnce: a Stop also cuts a blocking request while it waits for its connection or its answer,
  // not only at its next transfer event (a command line that is told to stop stops now).
  explicit RunControl(bool stopAtOnce = false) : m_stopAtOnce(stopAtOnce) {}
  virtual ~RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  bool stopped() const { return m_stopped; }
  bool paused() const { return m_paused; }
  void stop() { m_stopped = true; }
  void setPaused(bool paused) { m_paused = paused; }
  // The window's flags FlsStopCopy and FlsPause are these two.
  bool& stopFlag() { return m_stopped; }
  bool& pauseFlag() { return m_paused; }

  bool stopAtOnce() const { return m_stopAtOnce; }
  void setStopAtOnce(bool atOnce) { m_stopAtOnce = atOnce; }

  // Lets the thread handle what is pending once, then holds while paused (still handling events);
  // false once stopped. Called between the pieces of long work that makes no request.
  virtual bool goOn();
  // Lets time pass while the thread goes on handling its events; the time does not run while paused,
  // and a Stop ends the wait at once. False when it ended by a Stop.
  virtual bool wait(std::chrono::milliseconds duration);

 private:
  bool m_stopped = false;
  bool m_paused = false;
  bool m_stopAtOnce = false;
};

}  // namespace diskferry
