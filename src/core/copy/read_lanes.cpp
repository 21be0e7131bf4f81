/*
 * Sends GET requests over a fixed set of lanes fed from one first-in, first-out queue. Asking only
 * queues a request; pump hands the front ones to idle lanes, and each answer pumps again. A Pause
 * holds the queue, while a Stop empties it.
 */
#include "copy/read_lanes.h"

#include <algorithm>
#include <utility>

#include "disk/disk_requests.h"
#include "http/engine.h"
#include "http/http_client.h"

namespace diskferry {

ReadLanes::ReadLanes(const DiskApi& api, int lanes) : m_api(api) {
  if (!api.unavailable.isEmpty()) return;
  for (int i = 0; i < lanes; ++i) m_lanes.push_back(std::make_unique<AsyncLane>(api.http.engine()));
  m_subscription = api.http.runControl().observe([this] { controlled(); });
}

// The queue goes first, so a pump during the lanes' teardown would find nothing to start.
ReadLanes::~ReadLanes() {
  m_queue.clear();
  m_lanes.clear();
}

// When this returns nothing, done is dropped uncalled, so the caller must not count an answer as
// pending.
std::optional<ReadLanes::Ticket> ReadLanes::ask(std::string url, AnswerBody body, AsyncLane::Done done) {
  if (none() || m_api.http.runControl().stopped()) return std::nullopt;
  const Ticket ticket = m_next++;
  m_queue.push_back({ticket, std::move(url), body, std::move(done)});
  return ticket;
}

// False once pump has popped the request: it can no longer be taken back here.
bool ReadLanes::withdraw(Ticket ticket) {
  return std::erase_if(m_queue, [ticket](const Queued& queued) { return queued.ticket == ticket; }) > 0;
}

void ReadLanes::pump() {
  const RunControl& control = m_api.http.runControl();
  if (control.stopped() || control.paused()) return;
  for (const auto& lane : m_lanes) {
    if (m_queue.empty()) return;
    if (lane->busy()) continue;
    Queued request = std::move(m_queue.front());
    m_queue.pop_front();
    // The lane's next request goes out as this one's answer is told.
    lane->start(HttpRequest{"GET", std::move(request.url), diskHeaders(m_api), nullptr, request.body},
                [this, done = std::move(request.done)](RequestAnswer answer) {
                  // done runs before pump, so whatever it queues can go out at once.
                  if (done) done(std::move(answer));
                  pump();
                });
  }
}

// The engine cuts what is in flight at a Stop; what is queued here is dropped. A lifted Pause sends it.
void ReadLanes::controlled() {
  if (m_api.http.runControl().stopped())
    m_queue.clear();
  else
    pump();
}

bool ReadLanes::waitUntil(const std::function<bool()>& answered) {
  return m_api.http.engine().waitUntil(answered) == Engine::WaitEnd::Met;
}

}  // namespace diskferry
