#include "copy/read_lanes.h"

#include <QCoreApplication>
#include <algorithm>
#include <utility>

#include "disk/disk_requests.h"
#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {

ReadLanes::ReadLanes(const DiskApi& api, int lanes) : m_api(api) {
  if (api.unavailable.isEmpty())
    for (int i = 0; i < lanes; ++i) m_lanes.push_back(std::make_unique<AsyncLane>(api.http.context()));
}

ReadLanes::~ReadLanes() { cut(); }

std::optional<ReadLanes::Ticket> ReadLanes::ask(std::string url, AnswerBody body, AsyncLane::Done done) {
  if (m_cut || none() || m_api.http.runControl().stopped()) return std::nullopt;
  const Ticket ticket = m_next++;
  m_queue.push_back({ticket, std::move(url), body, std::move(done)});
  return ticket;
}

bool ReadLanes::withdraw(Ticket ticket) {
  return std::erase_if(m_queue, [ticket](const Queued& queued) { return queued.ticket == ticket; }) > 0;
}

void ReadLanes::pump() {
  const RunControl& control = m_api.http.runControl();
  if (m_cut || control.stopped() || control.paused()) return;
  for (const auto& lane : m_lanes) {
    if (m_queue.empty()) return;
    if (lane->busy()) continue;
    Queued request = std::move(m_queue.front());
    m_queue.pop_front();
    lane->start(HttpRequest{"GET", std::move(request.url), diskHeaders(m_api), nullptr, request.body},
                std::move(request.done));
  }
}

bool ReadLanes::waitUntil(const std::function<bool()>& answered) {
  while (!answered()) {
    // A Stop ends the wait: what is in flight is cut (its done tells so), what is queued is dropped.
    if (m_api.http.runControl().stopped()) {
      cut();
      return false;
    }
    pump();
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
  return true;
}

void ReadLanes::cut() {
  m_cut = true;
  m_queue.clear();
  for (const auto& lane : m_lanes) lane->cut();
}

}  // namespace diskferry
