#include "http/async_lane.h"

#include <QSocketNotifier>
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>
#include <vector>

#include "http/transport_context.h"

namespace diskferry {

namespace {

// A turn of a lane moves at most this many pieces before the thread handles its other events.
constexpr int kPiecesPerTurn = 8;
// How often a held lane looks whether Pause has been lifted.
constexpr int kHoldPollMs = 20;

// A notifier or timer may be what is running when its connection closes: it is switched off at once
// and freed once the turn is over.
struct LaterDelete {
  void operator()(QObject* object) const {
    if (auto* notifier = qobject_cast<QSocketNotifier*>(object)) notifier->setEnabled(false);
    if (auto* timer = qobject_cast<QTimer*>(object)) timer->stop();
    object->deleteLater();
  }
};
using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;
using Timer = std::unique_ptr<QTimer, LaterDelete>;

int millisecondsUntil(std::chrono::steady_clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - std::chrono::steady_clock::now());
  return static_cast<int>(std::max<long long>(left.count(), 0));
}

}  // namespace

// A lane's watch of one connection: a pair of notifiers per socket, and libcurl's timer while it
// connects. It stays with a kept connection, so that the next request on it watches the same socket.
class AsyncLane::Watch final : public Connection::DriverState {
 public:
  explicit Watch(AsyncLane& lane) : m_lane(lane), m_timer(new QTimer) {
    m_timer->setSingleShot(true);
    QObject::connect(m_timer.get(), &QTimer::timeout, &lane, [&lane] { lane.ready(CURL_SOCKET_TIMEOUT, 0); });
  }

  // Nothing of the connection wakes the lane; its notifiers stay for the next request on it.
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
    AsyncLane& lane = m_lane;
    QObject::connect(s.read.get(), &QSocketNotifier::activated, &lane,
                     [&lane, fd] { lane.ready(fd, CURL_CSELECT_IN); });
    QObject::connect(s.write.get(), &QSocketNotifier::activated, &lane,
                     [&lane, fd] { lane.ready(fd, CURL_CSELECT_OUT); });
    m_sockets.push_back(std::move(s));
    return m_sockets.back();
  }

  AsyncLane& m_lane;
  std::vector<Socket> m_sockets;
  Timer m_timer;
};

AsyncLane::AsyncLane(TransportContext& context) : m_context(context) {
  m_timeout.setSingleShot(true);
  connect(&m_timeout, &QTimer::timeout, this, [this] { pump(); });
  m_holdPoll.setInterval(kHoldPollMs);
  connect(&m_holdPoll, &QTimer::timeout, this, [this] { pump(); });
  m_resume.setSingleShot(true);
  connect(&m_resume, &QTimer::timeout, this, [this] { pump(); });
}

AsyncLane::~AsyncLane() {
  // The exchange goes before the pool whose connection it uses.
  m_exchange.reset();
}

void AsyncLane::start(HttpRequest request, Done done) {
  m_done = std::move(done);
  m_renewed = false;
  m_exchange.emplace(m_context, m_pool, std::move(request), m_events);
  pump();
}

void AsyncLane::cut() {
  if (!m_exchange) return;
  m_exchange->cut();
  // From inside one of the exchange's own events the step under way goes on from the cut.
  if (!m_stepping) pump();
}

AsyncLane::Watch& AsyncLane::watchOf(Connection& connection) {
  if (!connection.driverState) connection.driverState = std::make_unique<Watch>(*this);
  return static_cast<Watch&>(*connection.driverState);
}

void AsyncLane::ready(curl_socket_t fd, int event) {
  if (!m_exchange) return;
  if (Connection* c = m_exchange->connection(); c && c->connecting()) m_exchange->driveConnect(fd, event);
  pump();
}

void AsyncLane::pump() {
  for (int pieces = 0; pieces < kPiecesPerTurn; ++pieces) {
    if (!m_exchange) return;
    m_stepping = true;
    const Exchange::Wait wait = m_exchange->step();
    m_stepping = false;
    if (wait != Exchange::Wait::Held && wait != Exchange::Wait::Roots) m_holdPoll.stop();
    if (wait == Exchange::Wait::None) continue;
    Connection* c = m_exchange->connection();
    switch (wait) {
      case Exchange::Wait::None:
        break;
      case Exchange::Wait::Done:
        return finish();
      case Exchange::Wait::Roots:
        if (!m_holdPoll.isActive()) m_holdPoll.start();
        return;
      case Exchange::Wait::Held:
        // No read time-out runs while the lane is held, and nothing of its socket wakes it.
        m_timeout.stop();
        if (c && c->driverState) watchOf(*c).quiet();
        if (!m_holdPoll.isActive()) m_holdPoll.start();
        return;
      case Exchange::Wait::Connect:
        watchOf(*c).watch(c->watches(), c->timerDue());
        return;
      case Exchange::Wait::Read:
      case Exchange::Wait::Write:
        watchOf(*c).watch({{c->socket(), wait == Exchange::Wait::Read ? CURL_POLL_IN : CURL_POLL_INOUT}}, std::nullopt);
        m_timeout.start(millisecondsUntil(m_exchange->deadline()));
        return;
    }
  }
  m_resume.start(0);
}

void AsyncLane::finish() {
  m_timeout.stop();
  m_holdPoll.stop();
  m_resume.stop();
  // A kept connection's socket wakes no one until its next request.
  if (Connection* c = m_exchange->connection(); c && c->driverState) watchOf(*c).quiet();
  if (!m_renewed) {
    HttpRequest again;
    switch (m_exchange->renewal(again)) {
      case TransportContext::Renewal::Renewed:
        m_renewed = true;
        m_exchange.emplace(m_context, m_pool, std::move(again), m_events);
        return pump();
      case TransportContext::Renewal::UnderWay:
        // The lane looks again as it looks whether Pause has been lifted: the exchange stays done.
        m_holdPoll.start();
        return;
      case TransportContext::Renewal::None:
        // A cut during the renewal may have asked meanwhile and found it under way: nothing looks again.
        m_holdPoll.stop();
        break;
    }
  }
  LaneAnswer answer;
  if (m_exchange->failure())
    answer.error = *m_exchange->failure();
  else
    answer.text = m_exchange->takeText();
  m_exchange.reset();
  Done done = std::move(m_done);
  m_done = nullptr;
  if (done) done(std::move(answer));
}

}  // namespace diskferry
