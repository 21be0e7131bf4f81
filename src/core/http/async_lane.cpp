#include "http/async_lane.h"

#include <utility>

namespace diskferry {

AsyncLane::~AsyncLane() {
  if (m_request) m_engine.drop(*m_request);
}

void AsyncLane::start(HttpRequest request, Done done) {
  // done may be told inside start(), and may start the lane's next request there.
  const std::uint64_t turn = ++m_turn;
  m_engine.start(
      std::move(request), m_events,
      [this, turn, done = std::move(done)](RequestAnswer answer) {
        if (turn == m_turn) m_request.reset();
        if (done) done(std::move(answer));
      },
      Engine::Renewals::Await, &m_request);
}

void AsyncLane::cut() {
  if (m_request) m_engine.cut(*m_request);
}

}  // namespace diskferry
