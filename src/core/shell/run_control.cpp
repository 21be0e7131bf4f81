#include "shell/run_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace diskferry {

namespace {

// A wait looks at Stop and Pause at least this often, whatever wakes the thread meanwhile.
constexpr std::chrono::milliseconds kTick(20);

}  // namespace

bool RunControl::goOn() {
  QCoreApplication::processEvents();
  while (m_paused && !m_stopped) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !m_stopped;
}

bool RunControl::wait(std::chrono::milliseconds duration) {
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QElapsedTimer clock;
  clock.start();
  std::chrono::milliseconds left = duration;
  while (!m_stopped) {
    if (!m_paused && left.count() <= 0) return true;
    wake.start(m_paused ? kTick : std::clamp(left, std::chrono::milliseconds(1), kTick));
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const std::chrono::milliseconds passed(clock.restart());
    if (!m_paused) left -= passed;
  }
  return false;
}

}  // namespace diskferry
