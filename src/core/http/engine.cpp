#include "http/engine.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <algorithm>
#include <utility>
#include <vector>

#include "http/transport_context.h"

namespace diskferry {

namespace {

// A turn of a request moves at most this many pieces before the thread handles its other events.
constexpr int kPiecesPerTurn = 8;
// How often a request that waits for the trust's roots looks whether they are in: they take a few
// tens of milliseconds, on a thread of their own.
constexpr int kRootsLookMs = 4;

int millisecondsUntil(Engine::Clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Engine::Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 24LL * 3600 * 1000));
}

// What a request that a Stop keeps from beginning ends with: a cut before any byte went out.
HttpError notBegun() { return HttpError(TransportFailure{CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect, 0, {}, {}}); }

}  // namespace

void Engine::LaterDelete::operator()(QObject* object) const {
  if (auto* notifier = qobject_cast<QSocketNotifier*>(object)) notifier->setEnabled(false);
  if (auto* timer = qobject_cast<QTimer*>(object)) timer->stop();
  object->deleteLater();
}

struct Engine::Task {
  using Timer = std::unique_ptr<QTimer, LaterDelete>;

  Id id = 0;
  std::optional<Exchange> exchange;
  TransferEvents* events = nullptr;
  Done done;
  Renewals renewals = Renewals::Await;
  bool renewed = false;   // it has gone out again with its Authorization renewed
  bool stepping = false;  // inside the exchange's step or its renewal, whose events may cut or drop it
  bool again = false;     // cut while stepping: the step goes on from the cut
  bool dropped = false;   // its owner has gone: done is not called
  enum class Parked { No, Held, Roots, Renewal } parked = Parked::No;
  Timer timeout{new QTimer};  // the read time-out of the wait in progress
  Timer resume{new QTimer};   // goes on after a turn that moved as much as one turn may
};

// The engine's watch of one connection: a pair of notifiers per socket, and libcurl's timer while it
// connects. It stays with a kept connection and serves whichever request uses it next.
class Engine::Watch final : public Connection::DriverState {
 public:
  explicit Watch(Engine& engine) : m_engine(engine), m_timer(new QTimer) {
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, &engine, [this] { ready(CURL_SOCKET_TIMEOUT, 0); });
  }

  Task* owner = nullptr;

  // Idle in the pool: nothing of the connection wakes anyone until its next request.
  void idle() override {
    quiet();
    owner = nullptr;
  }

  void quiet() {
    for (Socket& s : m_sockets) {
      s.read->setEnabled(false);
      s.write->setEnabled(false);
    }
    m_timer->stop();
  }

  // Watches exactly these sockets (CURL_POLL_IN, CURL_POLL_OUT) and libcurl's timer; any other socket
  // of the connection is forgotten.
  void watch(const std::vector<Connection::Watch>& wanted, std::optional<Connection::Clock::time_point> timer) {
    std::erase_if(m_sockets, [&wanted](const Socket& s) {
      return std::none_of(wanted.begin(), wanted.end(), [&s](const Connection::Watch& w) { return w.fd == s.fd; });
    });
    for (const Connection::Watch& w : wanted) {
      Socket& s = socketOf(w.fd);
      s.read->setEnabled((w.what & CURL_POLL_IN) != 0);
      s.write->setEnabled((w.what & CURL_POLL_OUT) != 0);
    }
    if (timer)
      m_timer->start(millisecondsUntil(*timer));
    else
      m_timer->stop();
  }

 private:
  using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;
  struct Socket {
    curl_socket_t fd;
    Notifier read;
    Notifier write;
  };

  Socket& socketOf(curl_socket_t fd) {
    const auto it = std::find_if(m_sockets.begin(), m_sockets.end(), [fd](const Socket& s) { return s.fd == fd; });
    if (it != m_sockets.end()) return *it;
    Socket s{fd, Notifier(new QSocketNotifier(fd, QSocketNotifier::Read)),
             Notifier(new QSocketNotifier(fd, QSocketNotifier::Write))};
    QObject::connect(s.read.get(), &QSocketNotifier::activated, &m_engine, [this, fd] { ready(fd, CURL_CSELECT_IN); });
    QObject::connect(s.write.get(), &QSocketNotifier::activated, &m_engine,
                     [this, fd] { ready(fd, CURL_CSELECT_OUT); });
    m_sockets.push_back(std::move(s));
    return m_sockets.back();
  }

  // The watch may go while the request moves on (its connection closed): nothing of it is touched
  // after the request has been stepped.
  void ready(curl_socket_t fd, int event) {
    Task* task = owner;
    if (!task || !task->exchange) return;
    // Inside the request's own step (a window handles its input in its transfer events): the step,
    // once over, watches again what it waits for.
    if (task->stepping) {
      quiet();
      task->again = true;
      return;
    }
    if (Connection* c = task->exchange->connection(); c && c->connecting()) task->exchange->driveConnect(fd, event);
    m_engine.pump(*task);
  }

  Engine& m_engine;
  std::vector<Socket> m_sockets;
  std::unique_ptr<QTimer, LaterDelete> m_timer;
};

Engine::Engine(TransportContext& context) : m_context(context) {
  m_roots.setInterval(kRootsLookMs);
  connect(&m_roots, &QTimer::timeout, this, [this] {
    if (!m_context.trust().rootsRead()) return;
    m_roots.stop();
    std::vector<Id> waiting;
    for (const auto& [id, task] : m_tasks)
      if (task->parked == Task::Parked::Roots) waiting.push_back(id);
    for (const Id id : waiting)
      if (Task* task = find(id)) pump(*task);
  });
  m_renewals.setSingleShot(true);
  connect(&m_renewals, &QTimer::timeout, this, [this] {
    std::vector<Id> waiting;
    for (const auto& [id, task] : m_tasks)
      if (task->parked == Task::Parked::Renewal) waiting.push_back(id);
    for (const Id id : waiting)
      if (Task* task = find(id)) finish(*task);
  });
  m_letGo.setSingleShot(true);
  connect(&m_letGo, &QTimer::timeout, this, [this] {
    m_pool.reap();
    watchLetGo();
  });
  m_pool.letGoChanged = [this] { watchLetGo(); };
  controlChanged();
}

Engine::~Engine() {
  m_pool.letGoChanged = nullptr;
  // The exchanges go before the pool whose connections they use.
  m_tasks.clear();
  m_letGoWatches.clear();
}

void Engine::controlChanged() {
  m_control = m_context.control;
  m_stopped = m_control && m_control->stopped();
  m_paused = m_control && m_control->paused();
  m_subscription = m_control ? m_control->observe([this] { controlled(); }, this) : RunControl::Subscription();
}

bool Engine::stopped() const { return m_control && m_control->stopped(); }
bool Engine::paused() const { return m_control && m_control->paused(); }

bool Engine::wait(std::chrono::milliseconds duration) {
  std::chrono::milliseconds left = duration;
  while (!stopped()) {
    if (paused()) {
      waitUntil([this] { return !paused(); });
      continue;
    }
    if (left.count() <= 0) return true;
    const auto since = Clock::now();
    const WaitEnd end = waitUntil([this] { return paused(); }, since + left);
    left -= std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    if (end == WaitEnd::TimedOut) return true;
  }
  return false;
}

bool Engine::goOn() {
  QCoreApplication::processEvents();
  waitUntil([this] { return !paused(); });
  return !stopped();
}

// Stop or Pause has changed.
void Engine::controlled() {
  const bool stopping = m_control->stopped() && !m_stopped;
  const bool resuming = !m_control->paused() && m_paused;
  m_stopped = m_control->stopped();
  m_paused = m_control->paused();
  if (stopping) {
    // The Stop's requests are not wanted, nor are the services waited for.
    m_pool.abandonLeaving();
    std::vector<Id> ids;
    for (const auto& [id, task] : m_tasks) ids.push_back(id);
    for (const Id id : ids) cut(id);
  }
  if (resuming) {
    std::vector<Id> held;
    for (const auto& [id, task] : m_tasks)
      if (task->parked == Task::Parked::Held) held.push_back(id);
    for (const Id id : held)
      if (Task* task = find(id)) pump(*task);
  }
}

void Engine::start(HttpRequest request, TransferEvents* events, Done done, Renewals renewals,
                   std::optional<Id>* started) {
  if (stopped()) {
    RequestAnswer answer;
    answer.error = notBegun();
    if (done) done(std::move(answer));
    return;
  }
  if (requestBegins) requestBegins(request);
  const Id id = ++m_next;
  if (started) *started = id;
  auto owned = std::make_unique<Task>();
  Task& task = *owned;
  task.id = id;
  task.events = events;
  task.done = std::move(done);
  task.renewals = renewals;
  task.exchange.emplace(m_context, m_pool, std::move(request), events);
  task.timeout->setSingleShot(true);
  connect(task.timeout.get(), &QTimer::timeout, this, [this, id] {
    if (Task* t = find(id)) pump(*t);
  });
  task.resume->setSingleShot(true);
  connect(task.resume.get(), &QTimer::timeout, this, [this, id] {
    if (Task* t = find(id)) pump(*t);
  });
  m_tasks.emplace(id, std::move(owned));
  pump(task);
}

Engine::Task* Engine::find(Id id) const {
  const auto it = m_tasks.find(id);
  return it == m_tasks.end() ? nullptr : it->second.get();
}

void Engine::cut(Id id) {
  Task* task = find(id);
  if (!task) return;
  task->exchange->cut();
  // From inside the request's own events the step under way goes on from the cut.
  if (task->stepping)
    task->again = true;
  else
    pump(*task);
}

void Engine::drop(Id id) {
  Task* task = find(id);
  if (!task) return;
  task->dropped = true;
  task->done = nullptr;
  if (task->stepping) {
    task->exchange->cut();
    task->again = true;
    return;
  }
  m_tasks.erase(id);
}

std::int64_t Engine::bodySent(Id id) const {
  const Task* task = find(id);
  return task ? task->exchange->bodySent() : 0;
}

std::int64_t Engine::bodySize(Id id) const {
  const Task* task = find(id);
  return task ? task->exchange->bodySize() : 0;
}

Engine::Watch& Engine::watchOf(Connection& connection) {
  if (!connection.driverState) connection.driverState = std::make_unique<Watch>(*this);
  return static_cast<Watch&>(*connection.driverState);
}

void Engine::pump(Task& task) {
  if (task.stepping) {
    task.again = true;
    return;
  }
  task.parked = Task::Parked::No;
  for (int pieces = 0; pieces < kPiecesPerTurn; ++pieces) {
    task.stepping = true;
    task.again = false;
    const Exchange::Wait wait = task.exchange->step();
    task.stepping = false;
    if (wait == Exchange::Wait::Done) return finish(task);
    if (wait == Exchange::Wait::None || task.again) continue;
    return settle(task, wait);
  }
  task.resume->start(0);
}

// The request waits: for its sockets and their read time-out, libcurl's connect, the lifting of a
// Pause or the trust's roots.
void Engine::settle(Task& task, Exchange::Wait wait) {
  Connection* c = task.exchange->connection();
  switch (wait) {
    case Exchange::Wait::None:
    case Exchange::Wait::Done:
      break;
    case Exchange::Wait::Held:
      // No read time-out runs while the request is held, and nothing of its socket wakes it.
      task.timeout->stop();
      if (c && c->driverState) watchOf(*c).quiet();
      task.parked = Task::Parked::Held;
      break;
    case Exchange::Wait::Roots:
      task.parked = Task::Parked::Roots;
      if (!m_roots.isActive()) m_roots.start();
      break;
    case Exchange::Wait::Connect: {
      Watch& watch = watchOf(*c);
      watch.owner = &task;
      watch.watch(c->watches(), c->timerDue());
      break;
    }
    case Exchange::Wait::Read:
    case Exchange::Wait::Write: {
      Watch& watch = watchOf(*c);
      watch.owner = &task;
      watch.watch({{c->socket(), wait == Exchange::Wait::Read ? CURL_POLL_IN : CURL_POLL_INOUT}}, std::nullopt);
      task.timeout->start(millisecondsUntil(task.exchange->deadline()));
      break;
    }
  }
}

void Engine::finish(Task& task) {
  task.timeout->stop();
  task.resume->stop();
  task.parked = Task::Parked::No;
  if (!task.renewed && !task.dropped) {
    HttpRequest again;
    // The renewal may wait on the engine, and a Stop meanwhile reaches this request too: it is told
    // as one being stepped is, and ends here.
    task.stepping = true;
    const TransportContext::Renewal renewal = task.exchange->renewal(again);
    task.stepping = false;
    switch (renewal) {
      case TransportContext::Renewal::Renewed:
        task.renewed = true;
        task.exchange.emplace(m_context, m_pool, std::move(again), task.events);
        retryRenewals();
        return pump(task);
      case TransportContext::Renewal::UnderWay:
        // Asked again once that renewal has ended; a request begun inside its wait cannot wait for it.
        if (task.renewals == Renewals::Await) {
          task.parked = Task::Parked::Renewal;
          return;
        }
        break;
      case TransportContext::Renewal::None:
        retryRenewals();
        break;
    }
  }
  RequestAnswer answer;
  if (const ResponseReader::Head* head = task.exchange->head()) {
    answer.status = head->code;
    answer.statusLine = head->statusLine;
    answer.contentType = head->contentType;
    answer.location = head->location;
  }
  if (task.exchange->failure()) {
    answer.error = *task.exchange->failure();
  } else {
    answer.text = task.exchange->takeText();
    answer.body = task.exchange->takeBody();
  }
  // The task lives until its done has returned; a done may start the next request at once.
  auto node = m_tasks.extract(task.id);
  Done done = std::move(task.done);
  task.exchange.reset();
  if (!task.dropped && done) done(std::move(answer));
}

void Engine::retryRenewals() {
  if (std::any_of(m_tasks.begin(), m_tasks.end(),
                  [](const auto& entry) { return entry.second->parked == Task::Parked::Renewal; }))
    m_renewals.start(0);
}

// The connections let go are read as their services send, and closed when their time is up.
void Engine::watchLetGo() {
  const std::vector<curl_socket_t> sockets = m_pool.leavingSockets();
  std::erase_if(m_letGoWatches, [&sockets](const auto& entry) {
    return std::find(sockets.begin(), sockets.end(), entry.first) == sockets.end();
  });
  for (const curl_socket_t fd : sockets) {
    if (m_letGoWatches.contains(fd)) continue;
    auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read);
    connect(notifier, &QSocketNotifier::activated, this, [this] {
      m_pool.reap();
      watchLetGo();
    });
    m_letGoWatches.emplace(fd, std::unique_ptr<QObject, LaterDelete>(notifier));
  }
  if (const auto due = m_pool.nextLeavingDeadline())
    m_letGo.start(millisecondsUntil(*due));
  else
    m_letGo.stop();
}

RequestAnswer Engine::perform(HttpRequest request, TransferEvents* events, std::optional<Clock::time_point> deadline,
                              std::optional<Id>* inFlight) {
  // A renewal of a refused Authorization under way for another request cannot end before this one,
  // begun inside its wait, has: its refusal stands.
  std::optional<RequestAnswer> answer;
  std::optional<Id> local;
  std::optional<Id>& id = inFlight ? *inFlight : local;
  start(
      std::move(request), events,
      [&answer, &id](RequestAnswer ended) {
        id.reset();
        answer = std::move(ended);
      },
      Renewals::DoNotAwait, &id);
  struct Leave {
    Engine& engine;
    std::optional<Id>& id;
    // Left early (an exception from an event): the request is not waited for.
    ~Leave() {
      if (id) engine.drop(*id);
    }
  } leave{*this, id};
  // A Stop cuts the request, which then ends: the wait is for its end. Cut at the deadline, it has
  // timed out, whatever had come of its answer.
  if (waitUntil([&answer] { return answer.has_value(); }, deadline, false) == WaitEnd::TimedOut) {
    cut(*id);
    waitUntil([&answer] { return answer.has_value(); }, std::nullopt, false);
    answer->error = HttpError(TransportFailure{CURLE_OPERATION_TIMEDOUT, TransferStage::Body, 0, {}, {}});
  }
  return std::move(*answer);
}

Engine::WaitEnd Engine::waitUntil(const std::function<bool()>& met, std::optional<Clock::time_point> deadline,
                                  bool endsAtStop) {
  // Whatever ends the wait comes as an event of the thread: an answer, a click, a signal's byte, the
  // deadline's timer.
  QTimer wake;
  wake.setSingleShot(true);
  wake.setTimerType(Qt::PreciseTimer);
  for (;;) {
    if (met()) return WaitEnd::Met;
    if (endsAtStop && stopped()) return WaitEnd::Stopped;
    if (deadline) {
      if (Clock::now() >= *deadline) return WaitEnd::TimedOut;
      if (!wake.isActive()) wake.start(std::max(1, millisecondsUntil(*deadline)));
    }
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

Engine::WaitEnd Engine::awaitConnectionsLetGo(Clock::time_point deadline) {
  return waitUntil([this] { return m_pool.leavingSockets().empty(); }, deadline);
}

void Engine::letIdleConnectionsGo() { m_pool.clear(); }

void Engine::closeConnections() {
  m_pool.closeAll();
  watchLetGo();
}

}  // namespace diskferry
