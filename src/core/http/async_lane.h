#pragma once

#include <QString>
#include <cstdint>
#include <optional>

#include "http/engine.h"
#include "http/exchange.h"

namespace diskferry {

// One request at a time on the engine, for whoever keeps several side by side from one thread (a copy
// run's upload lanes): start() does not block, and done is told when the request has ended. The engine
// carries it like every other request, on its one pool of connections; its owner's Stop cuts it.
class AsyncLane {
 public:
  using Done = Engine::Done;

  explicit AsyncLane(Engine& engine) : m_engine(engine) {}
  ~AsyncLane();
  AsyncLane(const AsyncLane&) = delete;
  AsyncLane& operator=(const AsyncLane&) = delete;

  // What the lane's transfers tell as they move.
  void setEvents(TransferEvents* events) { m_events = events; }

  // Starts a request on an idle lane. The body (for a PUT) must stay open until done has been called.
  // done is called once, when the request has ended, from the event loop or from inside start() or
  // cut().
  void start(HttpRequest request, Done done);
  // Stop for this lane alone: the connection of the request in flight is closed, and the request ends
  // as a cut one ends (what had arrived is still taken). Also from inside the lane's own events.
  void cut();

  bool busy() const { return m_request.has_value(); }
  // The body of the request in flight: bytes sent of its size (0 of 0 without one).
  std::int64_t bodySent() const { return m_request ? m_engine.bodySent(*m_request) : 0; }
  std::int64_t bodySize() const { return m_request ? m_engine.bodySize(*m_request) : 0; }

 private:
  Engine& m_engine;
  TransferEvents* m_events = nullptr;
  std::optional<Engine::Id> m_request;
  std::uint64_t m_turn = 0;  // of the request started last
};

}  // namespace diskferry
