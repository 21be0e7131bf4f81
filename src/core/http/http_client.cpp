#include "http/http_client.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "http/connection.h"
#include "http/exchange.h"
#include "http/transport_context.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// How long one wait for the network lasts before the owner gets a chance to process its events.
constexpr int kWaitSliceMs = 40;
// How long one wait for the trust's roots lasts: they take a few tens of milliseconds, and a window
// handles its input in between.
constexpr int kRootsSliceMs = 4;
using Clock = std::chrono::steady_clock;

int millisecondsUntil(Clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, kWaitSliceMs));
}

}  // namespace

void TransferEvents::waiting() { QCoreApplication::processEvents(); }

struct HttpClient::Impl {
  // Declared before the pool, whose connections share its TLS sessions, so that it outlives them.
  TransportContext context;
  ConnectionPool pool;
  RunControl ownControl;
  TransferEvents* events = nullptr;
  SocketWait socketWait;
  HeaderList custom;
  int statusCode = -1;
  std::string statusLine;
  bool inRequest = false;
  Exchange* exchange = nullptr;  // the request in progress

  Impl() { context.control = &ownControl; }

  int waitFor(pollfd* sockets, std::size_t count, int timeoutMs) {
    if (socketWait) return socketWait(sockets, count, timeoutMs);
    return poll(sockets, count, timeoutMs);
  }

  bool stopsAtOnce() const { return context.control->stopAtOnce() && context.control->stopped(); }

  // A slice passed with nothing ready: the owner handles its events, and a Stop that is to act at
  // once cuts the request.
  void waited(Exchange& ex) {
    if (events) events->waiting();
    if (stopsAtOnce()) ex.cut();
  }

  void waitForSocket(Exchange& ex, short what) {
    pollfd socket{ex.connection()->socket(), what, 0};
    if (waitFor(&socket, 1, millisecondsUntil(ex.deadline())) <= 0) waited(ex);
  }

  void waitForConnect(Exchange& ex) {
    Connection& c = *ex.connection();
    std::vector<pollfd> sockets;
    for (const Connection::Watch& w : c.watches())
      sockets.push_back(pollfd{
          w.fd, static_cast<short>(((w.what & CURL_POLL_IN) ? POLLIN : 0) | ((w.what & CURL_POLL_OUT) ? POLLOUT : 0)),
          0});
    const auto due = c.timerDue();
    const int ready = waitFor(sockets.data(), sockets.size(), due ? millisecondsUntil(*due) : kWaitSliceMs);
    for (const pollfd& s : sockets) {
      if (s.revents == 0) continue;
      ex.driveConnect(s.fd, ((s.revents & (POLLIN | POLLHUP)) ? CURL_CSELECT_IN : 0) |
                                ((s.revents & POLLOUT) ? CURL_CSELECT_OUT : 0) |
                                ((s.revents & POLLERR) ? CURL_CSELECT_ERR : 0));
    }
    if (due && *due <= Clock::now()) ex.driveConnect(CURL_SOCKET_TIMEOUT, 0);
    if (ready <= 0) waited(ex);
  }

  QString perform(std::string method, const std::string& url, QIODevice* body, AnswerBody answerBody) {
    if (inRequest) throw HttpError(TransportFailure{CURLE_RECURSIVE_API_CALL, TransferStage::Connect, 0, {}, {}});
    inRequest = true;
    std::optional<Exchange> ex;
    ex.emplace(context, pool, HttpRequest{std::move(method), url, custom, body, answerBody}, events);
    exchange = &*ex;
    bool renewed = false;
    struct Leave {
      Impl* impl;
      ~Leave() {
        impl->inRequest = false;
        impl->exchange = nullptr;
      }
    } leave{this};

    for (;;) {
      switch (ex->step()) {
        case Exchange::Wait::None:
          break;
        case Exchange::Wait::Connect:
          waitForConnect(*ex);
          break;
        case Exchange::Wait::Read:
          waitForSocket(*ex, POLLIN);
          break;
        case Exchange::Wait::Write:
          waitForSocket(*ex, static_cast<short>(POLLOUT | POLLIN));
          break;
        case Exchange::Wait::Roots:
          if (!context.trust().awaitRoots(std::chrono::milliseconds(kRootsSliceMs))) waited(*ex);
          break;
        case Exchange::Wait::Held:
          // The window handles all its input meanwhile; the click that lifts the pause is one of it.
          // A Stop that is to act at once does not wait for the pause to be lifted.
          if (stopsAtOnce())
            ex->cut();
          else
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
          break;
        case Exchange::Wait::Done:
          if (const ResponseReader::Head* head = ex->head()) {
            statusCode = head->code;
            statusLine = head->statusLine;
          }
          // A renewal under way for another request (this one began inside its wait) cannot end before
          // this one does: the refusal stands.
          if (HttpRequest again; !renewed && ex->renewal(again) == TransportContext::Renewal::Renewed) {
            renewed = true;
            ex.emplace(context, pool, std::move(again), events);
            exchange = &*ex;
            break;
          }
          if (ex->failure()) throw *ex->failure();
          return ex->takeText();
      }
    }
  }
};

HttpClient::HttpClient() {
  // Before the client's own libcurl objects (its session share) are made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_impl = std::make_unique<Impl>();
}

HttpClient::~HttpClient() = default;

void HttpClient::setConnectTimeout(int milliseconds) { m_impl->context.connectTimeoutMs = milliseconds; }
void HttpClient::setReadTimeout(int milliseconds) { m_impl->context.readTimeoutMs = milliseconds; }

void HttpClient::setCaFile(const QString& path) {
  // What was verified against the old trust carries no request under the new one: neither a kept
  // connection nor a session that a new connection would resume without checking the chain again.
  m_impl->pool.closeAll();
  m_impl->context.setCaFile(path);
}

void HttpClient::setEvents(TransferEvents* events) { m_impl->events = events; }
TransferEvents* HttpClient::events() const { return m_impl->events; }
void HttpClient::setRunControl(RunControl* control) {
  m_impl->context.control = control ? control : &m_impl->ownControl;
}
RunControl& HttpClient::runControl() const { return *m_impl->context.control; }
void HttpClient::setSocketWait(SocketWait wait) { m_impl->socketWait = std::move(wait); }
TransportContext& HttpClient::context() const { return m_impl->context; }

void HttpClient::clearCustomHeaders() { m_impl->custom.clear(); }

void HttpClient::addCustomHeader(const std::string& name, const std::string& value) {
  m_impl->custom.emplace_back(name, value);
}

QString HttpClient::get(const std::string& url, AnswerBody answerBody) {
  return m_impl->perform("GET", url, nullptr, answerBody);
}

QString HttpClient::put(const std::string& url, QIODevice* body, AnswerBody answerBody) {
  return m_impl->perform("PUT", url, body, answerBody);
}

int HttpClient::responseCode() const { return m_impl->statusCode; }
std::string HttpClient::responseStatusLine() const { return m_impl->statusLine; }

void HttpClient::disconnect() {
  Impl& d = *m_impl;
  // Only the request in progress is cut: the other kept connection carries nothing meanwhile and
  // stays for the requests after it.
  if (d.exchange)
    d.exchange->cut();
  else if (!d.inRequest)
    d.pool.clear();
}

bool HttpClient::busy() const { return m_impl->inRequest; }

}  // namespace diskferry
