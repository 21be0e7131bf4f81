/*
 * Turns a signal into a call of RunControl::stop made from the event loop. noteSignal, running in
 * signal context, passes the number through a pipe, and the notifier's slot reads it, remembers
 * the first and stops the run.
 */
#include "cli/stop_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <csignal>

namespace diskferry {

namespace {

int g_pipe[2] = {-1, -1};
struct sigaction g_previous[2];
constexpr int kSignals[2] = {SIGINT, SIGTERM};

void noteSignal(int number) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = static_cast<char>(number);
  // Async-signal-safe; a full pipe already holds a Stop.
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

StopSignals::StopSignals(RunControl& control) : m_control(control) {
  // Without a pipe no handler is installed, and the signals keep their previous effect.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  m_notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] {
    char bytes[16];
    // The pipe is non-blocking, so reading until it is empty ends instead of hanging.
    for (ssize_t got = 0; (got = ::read(g_pipe[0], bytes, sizeof bytes)) > 0;)
      if (m_signal == 0) m_signal = static_cast<unsigned char>(bytes[0]);
    m_control.stop();
  });
  struct sigaction action {};
  action.sa_handler = noteSignal;
  sigemptyset(&action.sa_mask);
  // The first signal asks for a Stop; the next one is the signal's own default again.
  action.sa_flags = SA_RESTART | SA_RESETHAND;
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &action, &g_previous[i]);
}

StopSignals::~StopSignals() {
  if (!m_notifier) return;
  // The old handlers come back before the pipe closes, or a late signal would write to a closed
  // descriptor.
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
  m_notifier.reset();
  ::close(g_pipe[0]);
  ::close(g_pipe[1]);
  g_pipe[0] = g_pipe[1] = -1;
}

}  // namespace diskferry
