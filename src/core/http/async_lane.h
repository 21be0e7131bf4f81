#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <optional>

#include "http/connection.h"
#include "http/exchange.h"
#include "http/transport_failure.h"

namespace diskferry {

class TransportContext;

// How one request on a lane ended: error set when it failed (as HttpClient would have thrown it),
// otherwise the answer's body decoded as text.
struct LaneAnswer {
  std::optional<HttpError> error;
  QString text;
};

// One request at a time that never blocks the thread: the one exchange (http/exchange.h) moved on by
// socket notifiers and timers of the thread's event loop. So several lanes carry requests side by side
// from the one thread, and a blocking request of the HttpClient, which lets the thread handle its
// events while it waits, does not hold them up. A lane works in the transport context its HttpClient
// lends it (time-outs, trust and TLS sessions, cookies, run control) and, like the client, keeps a
// connection to each of the last two hosts it spoke to. A request refused for its Authorization goes
// out again, once, with the header the context renews; while another request's renewal is under way,
// the lane waits for it.
class AsyncLane final : public QObject {
 public:
  using Done = std::function<void(LaneAnswer)>;

  explicit AsyncLane(TransportContext& context);
  ~AsyncLane() override;
  AsyncLane(const AsyncLane&) = delete;
  AsyncLane& operator=(const AsyncLane&) = delete;

  // What the lane's transfers tell as they move (waiting() is never called: a lane does not wait).
  void setEvents(TransferEvents* events) { m_events = events; }

  // Starts a request on an idle lane. The body (for a PUT) must stay open until done has been called.
  // done is called once, when the request has ended, from the event loop or from inside start() or
  // cut().
  void start(HttpRequest request, Done done);
  // The user's Stop: the connection of the request in flight is closed, and the request ends as a cut
  // one ends (what had arrived is still taken). Also from inside the lane's own transfer events.
  void cut();

  bool busy() const { return m_exchange.has_value(); }
  // The body of the request in flight: bytes sent of its size (0 of 0 without one).
  std::int64_t bodySent() const { return m_exchange ? m_exchange->bodySent() : 0; }
  std::int64_t bodySize() const { return m_exchange ? m_exchange->bodySize() : 0; }

 private:
  class Watch;

  void pump();
  void ready(curl_socket_t fd, int event);
  Watch& watchOf(Connection& connection);
  void finish();

  TransportContext& m_context;
  TransferEvents* m_events = nullptr;
  ConnectionPool m_pool;
  std::optional<Exchange> m_exchange;
  Done m_done;
  bool m_stepping = false;  // inside the exchange's step, whose events may call cut()
  bool m_renewed = false;   // the request has gone out again with its Authorization renewed

  QTimer m_timeout;   // the read time-out of the wait in progress
  QTimer m_holdPoll;  // looks whether Pause has been lifted, or the trust's roots read
  QTimer m_resume;    // goes on after a turn that moved as much as one turn may
};

}  // namespace diskferry
