#include "http/http_client.h"

#include <poll.h>

#include <QCoreApplication>
#include <QIODevice>
#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include "http/connection_setup.h"
#include "http/cookie_jar.h"
#include "http/request_head.h"
#include "http/transport_failure.h"
#include "net/handles.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// Bodies move in pieces of at most this size in both directions; every piece is one work event.
constexpr std::size_t kPiece = 32 * 1024;
// How long one wait for the network lasts before the owner gets a chance to process its events.
constexpr int kWaitSliceMs = 40;
using Clock = std::chrono::steady_clock;

// The failure of a request, thrown inside the client and turned into HttpError at its surface.
struct Failed {
  TransportFailure failure;
};

[[noreturn]] void fail(CURLcode code, TransferStage stage, long osErrno = 0, std::string detail = {}) {
  throw Failed{TransportFailure{code, stage, osErrno, std::move(detail), {}}};
}

[[noreturn]] void fail(const TransportFailure& failure) { throw Failed{failure}; }

template <typename T>
T orFail(std::variant<T, TransportFailure> result) {
  if (auto* failure = std::get_if<TransportFailure>(&result)) fail(*failure);
  return std::get<T>(std::move(result));
}

// The most connections kept open at once: the API host's and the current upload host's, so that a
// copy run does not shake hands anew each time it turns from the one to the other.
constexpr std::size_t kKeptConnections = 2;

// One connection to a scheme, host and port.
struct Connection {
  CurlHandle curl;
  curl_socket_t sock = CURL_SOCKET_BAD;
  bool https = false;
  std::string host;  // in lower case
  int port = 0;
  // Bytes read from the connection and not yet taken. They stay readable after a close (the answer
  // of a cut request may lie there whole); a new connection starts without them.
  std::string received;
  std::uint64_t lastUse = 0;  // the client's count of requests when it last began one

  bool open() const { return curl != nullptr; }
  bool serves(const Url& u) const { return https == u.https && port == u.port && host == lowerCase(u.host); }
  void close() {
    curl.reset();
    sock = CURL_SOCKET_BAD;
  }
};

}  // namespace

void TransferEvents::waiting() { QCoreApplication::processEvents(); }

struct HttpClient::Impl {
  enum class Got { Data, Closed, Cut };

  char errorBuffer[CURL_ERROR_SIZE] = {};
  TransferEvents* events = nullptr;
  RunControl ownControl;
  RunControl* control = &ownControl;
  SocketWait socketWait;
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 30000;
  QString caFile;
  // Read at the first TLS connection and kept for the client's life, or until the CA file changes.
  std::optional<TrustStore> trust;
  // The sessions of the connections made so far, resumed by the next connection to the same host
  // and port; forgotten with the trust they were verified under. Declared before the pool, whose
  // handles use it, so that it outlives them.
  TlsSessions sessions;

  HeaderList custom;
  CookieJar cookies;
  int statusCode = -1;
  std::string statusLine;

  // The kept connections, keyed by scheme, host and port. Today one request runs at a time and
  // each key has one connection; nothing here needs the keys to differ, so that several
  // connections to one upload host can be held once transfers run side by side.
  std::vector<std::unique_ptr<Connection>> pool;
  std::uint64_t requestCount = 0;
  Connection* conn = nullptr;  // the connection of the request in progress

  bool inRequest = false;
  bool inCurl = false;  // inside curl_easy_perform (connecting)
  bool cut = false;     // the connection was closed by disconnect() during this request
  bool abortConnect = false;

  // --- connections ---

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->events) impl->events->waiting();
    return impl->abortConnect ? 1 : 0;
  }

  void connect(Connection& c, const Url& u) {
    c.curl.reset(curl_easy_init());
    if (!c.curl) fail(CURLE_OUT_OF_MEMORY, TransferStage::Connect);
    errorBuffer[0] = '\0';
    CURL* h = c.curl.get();
    if (u.https && !trust) trust.emplace(caFile);
    if (const auto refused =
            setUpConnection(h, u, ConnectionSetup{connectTimeoutMs, trust ? &*trust : nullptr, errorBuffer, &sessions}))
      fail(*refused);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(h, CURLOPT_XFERINFODATA, this);

    abortConnect = false;
    inCurl = true;
    const CURLcode rc = curl_easy_perform(h);
    inCurl = false;
    if (rc != CURLE_OK) {
      long osErrno = 0;
      curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &osErrno);
      const std::string detail = errorBuffer;
      c.close();
      if (abortConnect) {
        cut = true;
        fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect);
      }
      fail(rc, TransferStage::Connect, osErrno, detail);
    }
    curl_easy_getinfo(h, CURLINFO_ACTIVESOCKET, &c.sock);
  }

  // A kept connection is used again only while the service has not closed it meanwhile.
  static bool stillOpen(Connection& c) { return c.open() && keptConnectionUsable(c.curl.get(), c.sock, c.received); }

  // The request's connection: the kept one to its scheme, host and port, or a new one. A new one
  // beyond the pool's size closes the connection that has waited longest since its last request.
  void acquire(const Url& u) {
    bool fresh = false;
    std::tie(conn, fresh) = connectionFor(
        pool, u, kKeptConnections, ++requestCount, &Impl::stillOpen, [this](auto it) { pool.erase(it); },
        [] { return std::make_unique<Connection>(); });
    if (!fresh) return;
    connect(*conn, u);
  }

  // The request's connection is not used again: the service closed it or asked to, or the request failed.
  void discard() {
    if (!conn) return;
    pool.erase(std::find_if(pool.begin(), pool.end(), [this](const auto& c) { return c.get() == conn; }));
    conn = nullptr;
  }

  // Waits until the socket is ready for `events` or the wait slice passes; false on time-out.
  bool waitSocket(short what, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      const int slice = static_cast<int>(std::min<long long>(left, kWaitSliceMs));
      if (socketWait) {
        if (socketWait(static_cast<int>(conn->sock), what, slice)) return true;
      } else {
        pollfd p{conn->sock, what, 0};
        if (poll(&p, 1, slice) != 0) return true;
      }
      if (events) events->waiting();
      if (!conn->open()) return true;  // closed meanwhile; the caller sees it
    }
  }

  void sendAll(const char* data, std::size_t size) {
    std::size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
    while (done < size) {
      if (!conn->open()) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
      std::size_t n = 0;
      const CURLcode rc = curl_easy_send(conn->curl.get(), data + done, size - done, &n);
      if (rc == CURLE_OK) {
        done += n;
        deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
      } else if (rc == CURLE_AGAIN) {
        if (!waitSocket(POLLOUT, deadline)) fail(CURLE_OPERATION_TIMEDOUT, TransferStage::Send);
      } else {
        fail(sendFailure(conn->curl.get(), errorBuffer));
      }
    }
  }

  // Appends what the connection has (at most one piece), waiting up to the read time-out.
  Got receive(TransferStage stage) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
    char buf[kPiece];
    for (;;) {
      if (!conn->open()) return Got::Cut;
      std::size_t n = 0;
      TransportFailure failure;
      switch (receiveSome(conn->curl.get(), buf, sizeof buf, n, stage, errorBuffer, failure)) {
        case Received::Data:
          conn->received.append(buf, n);
          return Got::Data;
        case Received::Closed:
          return Got::Closed;
        case Received::Failed:
          fail(failure);
        case Received::Again:
          break;
      }
      if (!waitSocket(POLLIN, deadline)) fail(CURLE_OPERATION_TIMEDOUT, stage);
    }
  }

  // --- events ---

  void begin(WorkMode mode, std::int64_t size) {
    if (events) events->workBegin(mode, size);
  }
  void work(WorkMode mode, std::int64_t count) {
    if (events) events->work(mode, count);
  }
  void end(WorkMode mode) {
    if (events) events->workEnd(mode);
  }

  // --- the request ---

  void sendBody(QIODevice* body, std::int64_t size) {
    std::optional<Failed> failure;
    begin(WorkMode::Write, size);
    try {
      std::int64_t count = 0;
      std::vector<char> buf(kPiece);
      while (count < size) {
        if (cut) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
        const auto want = static_cast<qint64>(std::min<std::int64_t>(kPiece, size - count));
        const qint64 got = body->read(buf.data(), want);
        if (got <= 0)
          fail(CURLE_READ_ERROR, TransferStage::Send, 0,
               "Error reading the body: " + body->errorString().toStdString());
        sendAll(buf.data(), static_cast<std::size_t>(got));
        count += got;
        work(WorkMode::Write, count);
      }
    } catch (Failed& f) {
      failure = std::move(f);
    }
    end(WorkMode::Write);
    if (failure) throw *failure;
    // Stop after the last piece: the request fails when it would wait for the answer.
    if (cut) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Head);
  }

  // Reads the answer: its head, then its body as the head frames it, raising the reading events.
  // What arrived before a Stop is still taken; nothing more is read after it.
  void readAnswer(ResponseReader& reader, const Url& u) {
    std::string& received = conn->received;
    while (!reader.headComplete() && !reader.failed()) {
      if (received.empty()) {
        const Got got = cut ? Got::Cut : receive(TransferStage::Head);
        if (got != Got::Data) reader.endOfInput(got == Got::Cut);
        if (got == Got::Closed) conn->close();
        if (got != Got::Data) continue;
      }
      received.erase(0, reader.feed(received.data(), received.size()));
    }
    if (reader.headComplete()) {
      statusLine = reader.head().statusLine;
      statusCode = reader.head().code;
      for (const std::string& cookie : reader.head().cookies) cookies.store(cookie, lowerCase(u.host), u.path);
    }
    if (reader.failed()) fail(reader.failure());
    if (reader.complete()) return;

    const bool sized = reader.framing() == ResponseReader::Framing::Sized;
    std::int64_t count = 0;
    std::optional<Failed> failure;
    begin(WorkMode::Read, sized ? static_cast<std::int64_t>(*reader.head().contentLength) : 0);
    try {
      while (!reader.complete() && !reader.failed()) {
        if (received.empty()) {
          const Got got = cut ? Got::Cut : receive(TransferStage::Body);
          if (got != Got::Data) {
            reader.endOfInput(got == Got::Cut);
            if (got == Got::Closed) conn->close();
            break;
          }
        }
        const std::size_t take = reader.feed(received.data(), std::min(received.size(), kPiece));
        received.erase(0, take);
        count += static_cast<std::int64_t>(take);
        if (reader.failed()) break;
        work(WorkMode::Read, count);
      }
      if (reader.failed()) fail(reader.failure());
    } catch (Failed& f) {
      failure = std::move(f);
    }
    end(WorkMode::Read);
    if (failure) throw *failure;
  }

  QString perform(const std::string& method, const std::string& url, QIODevice* body, AnswerBody answerBody) {
    if (inRequest) {
      throw HttpError(TransportFailure{CURLE_RECURSIVE_API_CALL, TransferStage::Connect, 0, {}, {}});
    }
    inRequest = true;
    cut = false;
    conn = nullptr;
    struct Leave {
      Impl* impl;
      ~Leave() { impl->inRequest = false; }
    } leave{this};

    try {
      const Url u = orFail(parseUrl(url));
      std::optional<std::int64_t> bodySize;
      if (method == "PUT") {
        bodySize = 0;
        if (body) {
          if (!body->isOpen() || !body->isReadable() || body->isSequential() || !body->seek(0))
            fail(CURLE_READ_ERROR, TransferStage::Connect, 0, "The body cannot be read from its start.");
          bodySize = body->size();
        }
      }
      const std::string head =
          orFail(buildRequestHead(method, u, bodySize, custom, cookies.header(lowerCase(u.host), u.path, u.https)));
      acquire(u);
      sendAll(head.data(), head.size());
      if (bodySize) sendBody(body, *bodySize);

      ResponseReader reader(answerBody);
      readAnswer(reader, u);
      if (!reader.reusable() || cut || !conn->received.empty()) discard();

      if (reader.head().code / 100 != 2) {
        throw refusedAnswer(reader.head());
      }
      return decodeBody(reader.takeBody(), reader.head().contentType);
    } catch (const Failed& f) {
      // A broken connection is never used again; the next request opens a new one.
      discard();
      throw HttpError(f.failure);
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

void HttpClient::setConnectTimeout(int milliseconds) { m_impl->connectTimeoutMs = milliseconds; }
void HttpClient::setReadTimeout(int milliseconds) { m_impl->readTimeoutMs = milliseconds; }

void HttpClient::setCaFile(const QString& path) {
  Impl& d = *m_impl;
  d.caFile = path;
  d.trust.reset();
  // What was verified against the old trust carries no request under the new one: neither a kept
  // connection nor a session that a new connection would resume without checking the chain again.
  d.pool.clear();
  d.sessions.forget();
}

void HttpClient::setEvents(TransferEvents* events) { m_impl->events = events; }
TransferEvents* HttpClient::events() const { return m_impl->events; }
void HttpClient::setRunControl(RunControl* control) { m_impl->control = control ? control : &m_impl->ownControl; }
RunControl& HttpClient::runControl() const { return *m_impl->control; }
void HttpClient::setSocketWait(SocketWait wait) { m_impl->socketWait = std::move(wait); }
int HttpClient::connectTimeout() const { return m_impl->connectTimeoutMs; }
int HttpClient::readTimeout() const { return m_impl->readTimeoutMs; }
QString HttpClient::caFile() const { return m_impl->caFile; }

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
  if (!d.inRequest) {
    d.pool.clear();
    return;
  }
  // Only the request in progress is cut: the other kept connection carries nothing meanwhile and
  // stays for the requests after it.
  d.cut = true;
  // Inside libcurl (still connecting) the handle must not be freed: the connect is abandoned
  // at libcurl's next progress call instead.
  if (d.inCurl) {
    d.abortConnect = true;
    return;
  }
  if (d.conn) d.conn->close();
}

bool HttpClient::busy() const { return m_impl->inRequest; }

}  // namespace diskferry
