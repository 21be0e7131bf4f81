#include "http/async_lane.h"

#include <QIODevice>
#include <QSocketNotifier>
#include <algorithm>
#include <tuple>
#include <utility>

#include "http/connection_setup.h"
#include "net/handles.h"

namespace diskferry {

namespace {

// As in HttpClient: bodies move in pieces of at most this size in both directions.
constexpr std::size_t kPiece = 32 * 1024;
// A turn of a lane moves at most this many pieces before the thread handles its other events.
constexpr int kPiecesPerTurn = 8;
// How often a held lane looks whether Pause has been released.
constexpr int kHoldPollMs = 20;
// As in HttpClient: the API host's connection and the current upload host's.
constexpr std::size_t kKeptConnections = 2;

struct LaterDelete {
  void operator()(QSocketNotifier* notifier) const {
    // Deleting a notifier from inside its own signal is not allowed; it may be the one being handled.
    notifier->setEnabled(false);
    notifier->deleteLater();
  }
};
using Notifier = std::unique_ptr<QSocketNotifier, LaterDelete>;

}  // namespace

// One connection of a lane. libcurl makes it (the connect and the TLS handshake) in a multi handle
// of its own, so that the connect waits on the event loop too; the handle stays in that multi handle
// until the connection closes, since taking a connect-only handle out of it closes its connection.
struct AsyncLane::Connection {
  struct Watch {
    curl_socket_t fd;
    Notifier read;
    Notifier write;
  };

  AsyncLane& lane;
  CURLM* multi = nullptr;
  CurlHandle curl;
  curl_socket_t sock = CURL_SOCKET_BAD;
  bool connecting = false;
  bool https = false;
  std::string host;  // in lower case
  int port = 0;
  // Bytes read and not yet taken; they stay readable after a close, as in HttpClient.
  std::string received;
  std::uint64_t lastUse = 0;
  std::vector<Watch> watches;
  QTimer curlTimer;

  explicit Connection(AsyncLane& owner) : lane(owner) {
    curlTimer.setSingleShot(true);
    QObject::connect(&curlTimer, &QTimer::timeout, &lane, [this] { drive(CURL_SOCKET_TIMEOUT, 0); });
  }
  ~Connection() { close(); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool open() const { return curl != nullptr; }
  bool serves(const Url& u) const { return https == u.https && port == u.port && host == lowerCase(u.host); }

  void close() {
    if (multi) {
      if (curl) curl_multi_remove_handle(multi, curl.get());
      curl.reset();
      curl_multi_cleanup(multi);
      multi = nullptr;
    }
    curl.reset();
    watches.clear();
    curlTimer.stop();
    sock = CURL_SOCKET_BAD;
    connecting = false;
  }

  // What the connection waits for on a socket: CURL_POLL_IN, CURL_POLL_OUT, both, none, or
  // CURL_POLL_REMOVE to forget it.
  void watch(curl_socket_t fd, int what) {
    if (fd == CURL_SOCKET_BAD) return;
    auto it = std::find_if(watches.begin(), watches.end(), [fd](const Watch& w) { return w.fd == fd; });
    if (what == CURL_POLL_REMOVE) {
      if (it != watches.end()) watches.erase(it);
      return;
    }
    if (it == watches.end()) {
      Watch w{fd, Notifier(new QSocketNotifier(fd, QSocketNotifier::Read)),
              Notifier(new QSocketNotifier(fd, QSocketNotifier::Write))};
      QObject::connect(w.read.get(), &QSocketNotifier::activated, w.read.get(),
                       [this, fd] { ready(fd, CURL_CSELECT_IN); });
      QObject::connect(w.write.get(), &QSocketNotifier::activated, w.write.get(),
                       [this, fd] { ready(fd, CURL_CSELECT_OUT); });
      watches.push_back(std::move(w));
      it = std::prev(watches.end());
    }
    it->read->setEnabled((what & CURL_POLL_IN) != 0);
    it->write->setEnabled((what & CURL_POLL_OUT) != 0);
  }

  void ready(curl_socket_t fd, int event) {
    if (connecting) {
      drive(fd, event);
      return;
    }
    watch(fd, 0);
    lane.pump();
  }

  // Lets libcurl move the connect on; tells the lane once it has ended.
  void drive(curl_socket_t fd, int event) {
    if (!connecting) return;
    int running = 0;
    curl_multi_socket_action(multi, fd, event, &running);
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE) continue;
      connecting = false;
      // The lane may close this connection on a failure: nothing of it is touched after this.
      lane.connected(message->data.result);
      return;
    }
  }

  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
    static_cast<Connection*>(self)->watch(fd, what);
    return 0;
  }

  static int onTimer(CURLM*, long milliseconds, void* self) {
    auto* c = static_cast<Connection*>(self);
    if (milliseconds < 0)
      c->curlTimer.stop();
    else
      c->curlTimer.start(static_cast<int>(milliseconds));
    return 0;
  }
};

AsyncLane::AsyncLane(LaneShared& shared) : m_shared(shared) {
  m_timeout.setSingleShot(true);
  connect(&m_timeout, &QTimer::timeout, this, [this] { timedOut(); });
  m_holdPoll.setInterval(kHoldPollMs);
  connect(&m_holdPoll, &QTimer::timeout, this, [this] {
    if (m_shared.held && m_shared.held()) return;
    m_holdPoll.stop();
    m_held = false;
    pump();
  });
  m_resume.setSingleShot(true);
  connect(&m_resume, &QTimer::timeout, this, [this] { pump(); });
  m_reap.setSingleShot(true);
  connect(&m_reap, &QTimer::timeout, this, [this] { m_retired.clear(); });
}

AsyncLane::~AsyncLane() = default;

void AsyncLane::start(const std::string& method, const std::string& url, const HeaderList& headers, QIODevice* body,
                      AnswerBody answerBody, Done done) {
  m_done = std::move(done);
  m_cut = false;
  m_held = false;
  m_body = nullptr;
  m_bodySize = 0;
  m_bodySent = 0;
  m_bodyTaken = 0;
  m_sendingBody = false;
  m_outDone = 0;
  m_reader.emplace(answerBody);
  m_conn = nullptr;
  m_stage = Stage::Connecting;

  const auto parsed = parseUrl(url);
  if (const auto* failure = std::get_if<TransportFailure>(&parsed)) return fail(*failure);
  m_url = std::get<Url>(parsed);
  std::optional<std::int64_t> bodySize;
  if (method == "PUT") {
    bodySize = 0;
    if (body) {
      if (!body->isOpen() || !body->isReadable() || body->isSequential() || !body->seek(0))
        return fail(TransportFailure{
            CURLE_READ_ERROR, TransferStage::Connect, 0, "The body cannot be read from its start.", {}});
      bodySize = body->size();
      m_body = body;
    }
  }
  m_bodySize = bodySize.value_or(0);
  const auto head = buildRequestHead(method, m_url, bodySize, headers,
                                     m_shared.cookies.header(lowerCase(m_url.host), m_url.path, m_url.https));
  if (const auto* failure = std::get_if<TransportFailure>(&head)) return fail(*failure);
  m_out = std::get<std::string>(head);
  acquire(m_url);
}

void AsyncLane::acquire(const Url& u) {
  const auto usable = [](Connection& c) { return c.open() && keptConnectionUsable(c.curl.get(), c.sock, c.received); };
  bool fresh = false;
  std::tie(m_conn, fresh) = connectionFor(
      m_pool, u, kKeptConnections, ++m_requests, usable, [this](auto it) { retire(it); },
      [this] { return std::make_unique<Connection>(*this); });
  if (!fresh) return connected(CURLE_OK);

  Connection& c = *m_conn;
  c.curl.reset(curl_easy_init());
  c.multi = curl_multi_init();
  if (!c.curl || !c.multi) return fail(TransportFailure{CURLE_OUT_OF_MEMORY, TransferStage::Connect, 0, {}, {}});
  m_errorBuffer[0] = '\0';
  if (u.https && !m_shared.trust) m_shared.trust.emplace(m_shared.caFile);
  if (const auto refused = setUpConnection(
          c.curl.get(), u,
          ConnectionSetup{m_shared.connectTimeoutMs, m_shared.trust ? &*m_shared.trust : nullptr, m_errorBuffer,
                          &m_shared.sessions}))
    return fail(*refused);
  curl_multi_setopt(c.multi, CURLMOPT_SOCKETFUNCTION, &Connection::onSocket);
  curl_multi_setopt(c.multi, CURLMOPT_SOCKETDATA, &c);
  curl_multi_setopt(c.multi, CURLMOPT_TIMERFUNCTION, &Connection::onTimer);
  curl_multi_setopt(c.multi, CURLMOPT_TIMERDATA, &c);
  c.connecting = true;
  curl_multi_add_handle(c.multi, c.curl.get());
}

void AsyncLane::connected(CURLcode result) {
  Connection& c = *m_conn;
  if (result != CURLE_OK) {
    long osErrno = 0;
    curl_easy_getinfo(c.curl.get(), CURLINFO_OS_ERRNO, &osErrno);
    return fail(TransportFailure{result, TransferStage::Connect, osErrno, m_errorBuffer, {}});
  }
  if (c.sock == CURL_SOCKET_BAD) {
    curl_easy_getinfo(c.curl.get(), CURLINFO_ACTIVESOCKET, &c.sock);
    // The connect's own watches end here; the lane watches the one socket from now on.
    c.watches.clear();
    c.curlTimer.stop();
  }
  m_stage = Stage::Sending;
  pump();
}

void AsyncLane::cut() {
  if (m_stage == Stage::Idle) return;
  m_cut = true;
  m_held = false;
  m_holdPoll.stop();
  if (m_conn) {
    // What had arrived stays readable, as after a Stop in HttpClient.
    const std::string received = std::move(m_conn->received);
    m_conn->close();
    m_conn->received = received;
  }
  pump();
}

void AsyncLane::pump() {
  if (m_held) return;
  for (int pieces = 0; pieces < kPiecesPerTurn; ++pieces) {
    const Stage stage = m_stage;
    if (stage == Stage::Connecting) {
      if (m_cut) fail(TransportFailure{CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect, 0, {}, {}});
      return;
    }
    if (stage == Stage::Idle) return;
    if (!(stage == Stage::Sending ? sendStep() : readStep())) return;
  }
  m_resume.start(0);
}

// One piece of the request goes out; false when the lane now waits (or the request has ended).
bool AsyncLane::sendStep() {
  if (m_outDone < m_out.size()) {
    if (m_cut || !m_conn->open()) {
      fail(TransportFailure{CURLE_ABORTED_BY_CALLBACK, TransferStage::Send, 0, {}, {}});
      return false;
    }
    std::size_t n = 0;
    const CURLcode rc = curl_easy_send(m_conn->curl.get(), m_out.data() + m_outDone, m_out.size() - m_outDone, &n);
    if (rc == CURLE_AGAIN) {
      waitFor(CURL_POLL_OUT);
      return false;
    }
    if (rc != CURLE_OK) {
      fail(sendFailure(m_conn->curl.get(), m_errorBuffer));
      return false;
    }
    m_outDone += n;
    m_timeout.stop();
    if (m_outDone < m_out.size()) return true;
    if (m_sendingBody) {
      m_bodySent += static_cast<std::int64_t>(m_out.size());
      if (m_shared.moved) m_shared.moved(WorkMode::Write, m_bodySent);
    }
    return true;
  }
  if (m_bodySent < m_bodySize) {
    if (m_cut) {
      fail(TransportFailure{CURLE_ABORTED_BY_CALLBACK, TransferStage::Send, 0, {}, {}});
      return false;
    }
    if (holdHere()) return false;
    m_out.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, m_bodySize - m_bodySent)));
    const qint64 got = m_body->read(m_out.data(), static_cast<qint64>(m_out.size()));
    if (got <= 0) {
      fail(TransportFailure{CURLE_READ_ERROR,
                            TransferStage::Send,
                            0,
                            "Error reading the body: " + m_body->errorString().toStdString(),
                            {}});
      return false;
    }
    m_out.resize(static_cast<std::size_t>(got));
    m_outDone = 0;
    m_sendingBody = true;
    return true;
  }
  // Stop after the last piece: the request fails when it would wait for the answer.
  if (m_cut) {
    fail(TransportFailure{CURLE_ABORTED_BY_CALLBACK, TransferStage::Head, 0, {}, {}});
    return false;
  }
  m_out = std::string();
  m_stage = Stage::Reading;
  return true;
}

// One piece of the answer is read and taken; false when the lane now waits (or the request has ended).
bool AsyncLane::readStep() {
  ResponseReader& reader = *m_reader;
  std::string& received = m_conn->received;
  const bool inHead = !reader.headComplete();
  if (received.empty() && !m_cut && m_conn->open()) {
    char buffer[kPiece];
    std::size_t n = 0;
    TransportFailure failure;
    switch (receiveSome(m_conn->curl.get(), buffer, sizeof buffer, n,
                        inHead ? TransferStage::Head : TransferStage::Body, m_errorBuffer, failure)) {
      case Received::Data:
        received.append(buffer, n);
        m_timeout.stop();
        break;
      case Received::Again:
        waitFor(CURL_POLL_IN);
        return false;
      case Received::Closed:
        reader.endOfInput(false);
        m_conn->close();
        break;
      case Received::Failed:
        fail(failure);
        return false;
    }
  }
  if (!received.empty() && !reader.complete() && !reader.failed()) {
    if (!inHead && holdHere()) return false;
    const std::size_t taken =
        reader.feed(received.data(), inHead ? received.size() : std::min(received.size(), kPiece));
    received.erase(0, taken);
    if (!inHead) {
      m_bodyTaken += static_cast<std::int64_t>(taken);
      if (m_shared.moved) m_shared.moved(WorkMode::Read, m_bodyTaken);
    }
  }
  if (inHead && reader.headComplete())
    for (const std::string& cookie : reader.head().cookies)
      m_shared.cookies.store(cookie, lowerCase(m_url.host), m_url.path);
  // Nothing more will come after a cut or a close: what is there has been taken whole or the reader fails.
  if ((m_cut || !m_conn->open()) && received.empty() && !reader.complete() && !reader.failed())
    reader.endOfInput(m_cut);
  if (reader.failed()) {
    fail(reader.failure());
    return false;
  }
  if (reader.complete()) {
    complete();
    return false;
  }
  return true;
}

bool AsyncLane::holdHere() {
  if (m_cut || !m_shared.held || !m_shared.held()) return false;
  m_held = true;
  m_timeout.stop();
  m_holdPoll.start();
  return true;
}

void AsyncLane::waitFor(int what) {
  m_conn->watch(m_conn->sock, what);
  if (!m_timeout.isActive()) m_timeout.start(m_shared.readTimeoutMs);
}

void AsyncLane::timedOut() {
  if (m_held || (m_stage != Stage::Sending && m_stage != Stage::Reading)) return;
  TransferStage stage = TransferStage::Send;
  if (m_stage == Stage::Reading) stage = m_reader->headComplete() ? TransferStage::Body : TransferStage::Head;
  fail(TransportFailure{CURLE_OPERATION_TIMEDOUT, stage, 0, {}, {}});
}

void AsyncLane::complete() {
  ResponseReader& reader = *m_reader;
  if (!reader.reusable() || m_cut || !m_conn->open() || !m_conn->received.empty()) discard();
  if (reader.head().code / 100 != 2) return finish(LaneAnswer{refusedAnswer(reader.head()), {}});
  finish(LaneAnswer{std::nullopt, decodeBody(reader.takeBody(), reader.head().contentType)});
}

void AsyncLane::fail(const TransportFailure& failure) {
  // A broken connection is never used again; the next request opens a new one.
  discard();
  finish(LaneAnswer{HttpError(failure), {}});
}

void AsyncLane::finish(LaneAnswer answer) {
  m_timeout.stop();
  m_holdPoll.stop();
  m_resume.stop();
  m_held = false;
  if (m_conn) m_conn->watch(m_conn->sock, 0);
  m_conn = nullptr;
  m_stage = Stage::Idle;
  m_body = nullptr;
  m_bodySent = 0;
  m_bodySize = 0;
  m_out = std::string();
  Done done = std::move(m_done);
  m_done = nullptr;
  if (done) done(std::move(answer));
}

void AsyncLane::discard() {
  if (!m_conn) return;
  const auto it = std::find_if(m_pool.begin(), m_pool.end(), [this](const auto& c) { return c.get() == m_conn; });
  if (it != m_pool.end()) retire(it);
  m_conn = nullptr;
}

void AsyncLane::retire(std::vector<std::unique_ptr<Connection>>::iterator connection) {
  // The connection's own notifier or timer may be what called in here: it is closed now and freed
  // once this turn is over.
  (*connection)->close();
  m_retired.push_back(std::move(*connection));
  m_pool.erase(connection);
  m_reap.start(0);
}

}  // namespace diskferry
