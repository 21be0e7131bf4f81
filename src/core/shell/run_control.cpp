#include "shell/run_control.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <vector>

namespace diskferry {

void RunControl::stop() {
  if (m_stopped) return;
  m_stopped = true;
  changed();
}

void RunControl::setPaused(bool paused) {
  if (m_paused == paused) return;
  m_paused = paused;
  changed();
}

void RunControl::clearStop() {
  if (!m_stopped) return;
  m_stopped = false;
  changed();
}

RunControl::Subscription RunControl::observe(Observer observer) {
  const Ticket ticket = ++m_observers->next;
  m_observers->told.emplace(ticket, std::move(observer));
  return Subscription(m_observers, ticket);
}

void RunControl::changed() {
  // An observer may end its own subscription, or others', while it is told.
  const std::shared_ptr<Observers> observers = m_observers;
  std::vector<Ticket> tickets;
  tickets.reserve(observers->told.size());
  for (const auto& [ticket, observer] : observers->told) tickets.push_back(ticket);
  for (const Ticket ticket : tickets)
    if (const auto it = observers->told.find(ticket); it != observers->told.end()) {
      const Observer observer = it->second;
      observer();
    }
}

bool RunControl::goOn() {
  QCoreApplication::processEvents();
  while (m_paused && !m_stopped) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  return !m_stopped;
}

bool RunControl::wait(std::chrono::milliseconds duration) {
  // Whatever changes Stop or Pause comes as an event, which ends the thread's wait for events; the
  // timer ends it when the time is up. Time passes only while not paused.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  QElapsedTimer clock;
  std::chrono::milliseconds left = duration;
  while (!m_stopped) {
    if (!m_paused && left.count() <= 0) return true;
    const bool running = !m_paused;
    if (running)
      wake.start(left);
    else
      wake.stop();
    clock.start();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (running) left -= std::chrono::milliseconds(clock.elapsed());
  }
  return false;
}

RunFlag& RunFlag::operator=(bool value) {
  if (m_of == Of::Pause)
    m_control.setPaused(value);
  else if (value)
    m_control.stop();
  else
    m_control.clearStop();
  return *this;
}

}  // namespace diskferry
