/*
 * Sends requests through either a blocking client or an AsyncLane behind one interface, turning
 * the client's exceptions into answers and the lane's write progress into calls of a callback.
 */
#include "copy/carriers.h"

#include <utility>

#include "http/engine.h"
#include "http/http_client.h"

namespace diskferry {

void ClientCarrier::start(HttpRequest request, AsyncLane::Done done) {
  m_busy = true;
  RequestAnswer answer;
  m_http.clearCustomHeaders();
  for (const auto& [name, value] : request.headers) m_http.addCustomHeader(name, value);
  try {
    answer.text = request.method == "PUT" ? m_http.put(request.url, request.body, request.answerBody)
                                          : m_http.get(request.url, request.answerBody);
  } catch (const HttpError& failure) {
    answer.error = failure;
  }
  // Cleared before done is called, so that done finds the carrier free and can start another
  // request from within.
  m_busy = false;
  answer.status = m_http.responseCode();
  done(std::move(answer));
}

void ClientCarrier::cut() {
  if (m_busy) m_http.disconnect();
}

LaneCarrier::LaneCarrier(Engine& engine, std::function<void()> moved) : m_lane(engine), m_moved(std::move(moved)) {
  m_lane.setEvents(this);
}

void LaneCarrier::workBegin(WorkMode mode, std::int64_t) {
  if (mode == WorkMode::Write) m_moved();
}

void LaneCarrier::work(WorkMode mode, std::int64_t) {
  if (mode == WorkMode::Write) m_moved();
}

}  // namespace diskferry
