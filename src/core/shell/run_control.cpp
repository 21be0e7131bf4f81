/*
 * Keeps the Stop and Pause states and tells the observers, on the calling thread, when one really
 * changes; setting a state to the value it has tells no one. Waiting is handed to the earliest
 * living subscription that carries waits.
 */
#include "shell/run_control.h"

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

RunControl::Subscription RunControl::observe(Observer observer, Waits* waits) {
  const Ticket ticket = ++m_observers->next;
  m_observers->told.emplace(ticket, Entry{std::move(observer), waits});
  return Subscription(m_observers, ticket);
}

void RunControl::changed() {
  // An observer may end its own subscription, or others', while it is told.
  const std::shared_ptr<Observers> observers = m_observers;
  // Tickets are copied first because an observer may alter the map; each is looked up again, so
  // one ended meanwhile is skipped and one added meanwhile is not told of this change.
  std::vector<Ticket> tickets;
  tickets.reserve(observers->told.size());
  for (const auto& [ticket, entry] : observers->told) tickets.push_back(ticket);
  for (const Ticket ticket : tickets)
    if (const auto it = observers->told.find(ticket); it != observers->told.end()) {
      // A copy is called, since an observer that ends its own subscription erases the entry
      // holding the function.
      const Observer told = it->second.told;
      told();
    }
}

RunControl::Waits* RunControl::waits() const {
  for (const auto& [ticket, entry] : m_observers->told)
    if (entry.waits) return entry.waits;
  return nullptr;
}

bool RunControl::goOn() {
  if (Waits* carrier = waits()) return carrier->goOn();
  return !m_stopped;
}

bool RunControl::wait(std::chrono::milliseconds duration) {
  if (Waits* carrier = waits()) return carrier->wait(duration);
  return !m_stopped;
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
