#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "http/connection.h"
#include "http/exchange.h"
#include "http/transport_failure.h"
#include "shell/run_control.h"

namespace diskferry {

class TransportContext;

// How one request ended: error set when it failed, otherwise the answer's body decoded as text (or,
// for a request that keeps every answer, as it came); what its head said, when one was read.
struct RequestAnswer {
  std::optional<HttpError> error;
  QString text;
  std::string body;
  int status = -1;
  std::string statusLine;
  std::string contentType;
  std::string location;
};

// Every request of one HTTP client in flight belongs to this engine, from its first step to its end:
// the window's blocking requests, a run's uploads side by side, its reads asked ahead, its listings
// ahead, the questions about a late answer, the token request. It moves each one's exchange on from
// the thread's event loop (socket notifiers and timers), and keeps one pool of connections for them
// all. It hears Stop and Pause from the context's run control the moment they change: Stop cuts every
// request in flight wherever it stands (held by Pause included), closes the connections let go
// without waiting for their services, and refuses every new request until the control is cleared
// for the next command; a Pause lifted moves the held requests on. Every wait of the program's own
// (a line's turn, a listing, settling, a pool's end) is a wait on the engine (waitUntil), with a
// deadline and a Stop exit.
//
// A blocking call is a loop around the engine: it starts its request and waits until it has ended.
class Engine final : public QObject, private RunControl::Waits {
 public:
  using Id = std::uint64_t;
  using Done = std::function<void(RequestAnswer)>;
  using Clock = std::chrono::steady_clock;

  explicit Engine(TransportContext& context);
  ~Engine() override;
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The run control whose Stop and Pause every request hears: the context's, told again when it changes.
  void controlChanged();

  // How a request may wait for another's renewal of a refused Authorization header: a request begun
  // inside a renewal's own wait cannot, so its refusal stands.
  enum class Renewals { Await, DoNotAwait };
  // Starts a request; done is called once, when it has ended (from the event loop, or from inside
  // start() or cut()). started, when given, learns its id before any of its steps (and so before its
  // events). After a Stop nothing begins: done is told at once that the request was cut.
  void start(HttpRequest request, TransferEvents* events, Done done, Renewals renewals = Renewals::Await,
             std::optional<Id>* started = nullptr);
  // Cuts one request: its connection is closed and it ends as a cut request does. Also from inside its
  // own transfer events.
  void cut(Id id);
  // Drops one request at once, its done never called (its owner is going away).
  void drop(Id id);
  bool inFlight(Id id) const { return m_tasks.contains(id); }
  // The body of a request in flight: bytes sent of its size (0 of 0 without one).
  std::int64_t bodySent(Id id) const;
  std::int64_t bodySize(Id id) const;

  // A blocking request: starts it and waits until it has ended, a Stop cutting it wherever it stands;
  // at the deadline it is cut. inFlight, when given, holds its id while it is in flight.
  RequestAnswer perform(HttpRequest request, TransferEvents* events,
                        std::optional<Clock::time_point> deadline = std::nullopt,
                        std::optional<Id>* inFlight = nullptr);

  // Waits until met() holds, handling the thread's events meanwhile: every request moves on, and the
  // window takes its input. A Stop ends the wait (unless endsAtStop is false: a blocking call waits for
  // its own request, which the Stop cuts and so ends), and so does the deadline.
  enum class WaitEnd { Met, Stopped, TimedOut };
  WaitEnd waitUntil(const std::function<bool()>& met, std::optional<Clock::time_point> deadline = std::nullopt,
                    bool endsAtStop = true);
  bool stopped() const;
  bool paused() const;
  // The run's own waits, which its run control hands to the engine that hears it: time that passes
  // only while the run is not paused and that a Stop ends, and a moment for the thread's events
  // between pieces of long work, held while paused.
  bool wait(std::chrono::milliseconds duration) override;
  bool goOn() override;

  // The connections let go are read in the background until their services close them too, a second
  // at most; this waits for that, the deadline or a Stop. A pool's end.
  WaitEnd awaitConnectionsLetGo(Clock::time_point deadline);
  // Lets every idle connection go.
  void letIdleConnectionsGo();
  // Closes every connection at once, none in use allowed: a new trust makes them all unfit.
  void closeConnections();

  ConnectionPool& pool() { return m_pool; }
  TransportContext& context() { return m_context; }

  // Told of every request as it begins, none after a Stop: whoever must know what a run asked (the
  // tests' and benchmarks' own journal).
  std::function<void(const HttpRequest&)> requestBegins;

 private:
  struct Task;
  class Watch;
  friend class Watch;
  // A notifier or timer may be what is running when its owner goes: it is switched off at once and
  // freed once the thread is back in its event loop.
  struct LaterDelete {
    void operator()(QObject* object) const;
  };

  void controlled();
  void pump(Task& task);
  void settle(Task& task, Exchange::Wait wait);
  void finish(Task& task);
  void retryRenewals();
  void watchLetGo();
  Watch& watchOf(Connection& connection);
  Task* find(Id id) const;

  TransportContext& m_context;
  ConnectionPool m_pool;
  std::map<Id, std::unique_ptr<Task>> m_tasks;
  Id m_next = 0;
  RunControl* m_control = nullptr;
  RunControl::Subscription m_subscription;
  bool m_paused = false;
  bool m_stopped = false;
  QTimer m_roots;     // looks whether the trust's roots, read on a thread of their own, are in
  QTimer m_renewals;  // asks the requests that waited for a renewal again
  QTimer m_letGo;     // closes the first connection let go whose time is up
  std::map<curl_socket_t, std::unique_ptr<QObject, LaterDelete>> m_letGoWatches;
};

}  // namespace diskferry
