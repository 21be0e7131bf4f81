#include "http/exchange.h"

#include <QIODevice>
#include <QStringDecoder>
#include <algorithm>
#include <utility>

#include "http/transport_context.h"
#include "shell/run_control.h"

namespace diskferry {

namespace {

// Bodies move in pieces of at most this size in both directions; every piece is one work event.
constexpr std::size_t kPiece = 32 * 1024;
// The whole answer, however it trickles, comes within this many read time-outs of the request.
constexpr int kAnswerReadTimeouts = 4;

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

bool isAuthorization(const std::string& name) { return lowerCase(name) == "authorization"; }

// A refused answer (not 2xx) as the error every request fails with.
HttpError refusedAnswer(const ResponseReader::Head& head) {
  return HttpError(TransportFailure{CURLE_HTTP_RETURNED_ERROR, TransferStage::Head, 0, {}, head.statusLine}, head.code,
                   head.retryAfter);
}

}  // namespace

QString decodeBody(const std::string& body, const std::string& contentType) {
  std::string charset;
  const std::string type = lowerCase(contentType);
  if (const auto at = type.find("charset="); at != std::string::npos) {
    charset = trim(type.substr(at + 8, type.find(';', at) - at - 8));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
  }
  if (!charset.empty()) {
    QStringDecoder decoder(charset.c_str());
    if (decoder.isValid()) return decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
  }
  return QString::fromLatin1(body.data(), qsizetype(body.size()));
}

Exchange::Exchange(TransportContext& context, ConnectionPool& pool, HttpRequest request, TransferEvents* events)
    : m_context(context),
      m_pool(pool),
      m_request(std::move(request)),
      m_events(events),
      m_reader(m_request.answerBody) {
  // A value refused and renewed meanwhile is not sent again.
  for (auto& [name, value] : m_request.headers)
    if (isAuthorization(name)) value = m_context.authorizationFor(value);
}

Exchange::~Exchange() {
  // Ended before its answer: its connection is in no known state.
  if (m_conn) {
    cut();
    discard();
  }
}

Exchange::Wait Exchange::step() {
  if (m_atEvent) {
    const RunControl* control = m_context.control;
    // Pause holds the request inside the event that saw it; a Stop, pressed before or meanwhile, cuts
    // it there and then.
    if (control && control->paused() && !control->stopped() && !m_cut) {
      if (!m_heldSince) m_heldSince = Clock::now();
      return Wait::Held;
    }
    m_atEvent = false;
    // No read time-out ran while the request was held, and the time held is no part of the answer's.
    moved();
    if (m_heldSince && m_answerDeadline) *m_answerDeadline += Clock::now() - *m_heldSince;
    m_heldSince.reset();
    if (control && control->stopped()) cut();
  }
  for (;;) {
    std::optional<Wait> wait;
    switch (m_stage) {
      case Stage::Start:
        wait = start();
        break;
      case Stage::Open:
        wait = open();
        break;
      case Stage::Connecting:
        wait = connecting();
        break;
      case Stage::SendHead:
        if (sendOut(wait)) {
          if (!m_bodySize) {
            m_stage = Stage::AwaitHead;
            answerAwaited();
          } else {
            m_stage = Stage::BodyPiece;
            wait = event(WorkMode::Write, Event::Begin, *m_bodySize);
          }
        }
        break;
      case Stage::BodyPiece:
        wait = bodyPiece();
        break;
      case Stage::SendPiece:
        if (sendOut(wait)) {
          m_bodySent += static_cast<std::int64_t>(m_out.size());
          m_stage = Stage::BodyPiece;
          wait = event(WorkMode::Write, Event::Moved, m_bodySent);
        }
        break;
      case Stage::BodyEnd:
        m_stage = Stage::AfterBody;
        wait = event(WorkMode::Write, Event::End, 0);
        break;
      case Stage::AfterBody:
        m_out = std::string();
        if (m_failing) {
          m_stage = Stage::Failed;
        } else if (m_early && m_reader.headComplete()) {
          // An error answer came while the body went out: the rest of it stays unsent.
          m_stage = Stage::HeadRead;
        } else if (m_cut) {
          // Stop after the last piece: the request fails when it would wait for the answer.
          wait = fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Head);
        } else {
          m_stage = Stage::AwaitHead;
          answerAwaited();
        }
        break;
      case Stage::AwaitHead:
        wait = awaitHead();
        break;
      case Stage::HeadRead:
        wait = headRead();
        break;
      case Stage::ReadBody:
        wait = readBody();
        break;
      case Stage::ReadEnd:
        m_stage = Stage::AfterRead;
        wait = event(WorkMode::Read, Event::End, 0);
        break;
      case Stage::AfterRead:
        if (!m_failing && m_reader.failed()) {
          m_pending = m_reader.failure();
          m_failing = true;
        }
        m_stage = m_failing ? Stage::Failed : Stage::Finish;
        break;
      case Stage::Finish:
        return finish();
      case Stage::Failed:
        if (mayGoAgain()) {
          wait = goAgain();
          break;
        }
        // A broken connection is never used again; the next request opens a new one.
        discard();
        m_failure.emplace(m_pending);
        m_stage = Stage::Done;
        return Wait::Done;
      case Stage::Done:
        return Wait::Done;
    }
    if (wait) return *wait;
  }
}

std::optional<Exchange::Wait> Exchange::start() {
  const auto parsed = parseUrl(m_request.url);
  if (const auto* failure = std::get_if<TransportFailure>(&parsed)) return fail(*failure);
  m_url = std::get<Url>(parsed);
  if (m_request.method == "PUT" || m_request.method == "POST") {
    m_bodySize = 0;
    if (QIODevice* body = m_request.body) {
      if (!body->isOpen() || !body->isReadable() || body->isSequential() || !body->seek(0))
        return fail(CURLE_READ_ERROR, TransferStage::Connect, "The body cannot be read from its start.");
      m_bodySize = body->size();
    }
  }
  auto head = buildRequestHead(m_request.method, m_url, m_bodySize, m_request.headers,
                               cookies().header(lowerCase(m_url.host), m_url.path, m_url.https), m_request.ownAccept);
  if (const auto* failure = std::get_if<TransportFailure>(&head)) return fail(*failure);
  m_head = std::move(std::get<std::string>(head));
  m_out = m_head;
  m_outDone = 0;
  return open();
}

// The request's connection: the kept one to its host, or a new one.
std::optional<Exchange::Wait> Exchange::open() {
  // A TLS connection is verified against the trust's roots: while they are still being read, the
  // request waits for them as it would for the network, and its driver's thread goes on meanwhile.
  if (m_url.https && !m_context.trust().rootsRead()) {
    if (m_cut) return fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect);
    m_stage = Stage::Open;
    return Wait::Roots;
  }
  // Going again, the request takes a new connection: another idle one may have been closed as well.
  bool fresh = m_wentAgain;
  m_conn = &m_pool.acquire(m_url, fresh);
  m_reused = !fresh;
  if (fresh) {
    if (const auto refused = m_conn->connect(m_context)) {
      m_context.connectEnded(&*refused);
      return fail(*refused);
    }
    m_stage = Stage::Connecting;
  } else {
    m_stage = Stage::SendHead;
    moved();
  }
  return std::nullopt;
}

std::optional<Exchange::Wait> Exchange::connecting() {
  if (m_cut) return fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect);
  if (m_conn->connecting()) return Wait::Connect;
  if (const auto& failure = m_conn->connectFailure()) {
    m_context.connectEnded(&*failure);
    return fail(*failure);
  }
  m_context.connectEnded(nullptr);
  m_stage = Stage::SendHead;
  moved();
  return std::nullopt;
}

void Exchange::driveConnect(curl_socket_t fd, int events) {
  if (m_stage == Stage::Connecting && m_conn) m_conn->drive(fd, events);
}

bool Exchange::sendOut(std::optional<Wait>& wait) {
  while (m_outDone < m_out.size()) {
    if (!m_conn->open()) {
      wait = fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
      return false;
    }
    std::size_t n = 0;
    TransportFailure failure;
    switch (m_conn->send(m_out.data() + m_outDone, m_out.size() - m_outDone, n, failure)) {
      case Connection::Sent::Some:
        m_outDone += n;
        moved();
        break;
      case Connection::Sent::Again:
        if (!answeredEarly()) wait = waitFor(Wait::Write, TransferStage::Send);
        return false;
      case Connection::Sent::Failed:
        wait = fail(failure);
        return false;
    }
  }
  return true;
}

std::optional<Exchange::Wait> Exchange::bodyPiece() {
  if (m_bodySent >= *m_bodySize) {
    m_stage = Stage::BodyEnd;
    return std::nullopt;
  }
  if (m_cut) return fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
  if (answeredEarly()) return std::nullopt;
  QIODevice& body = *m_request.body;
  m_out.resize(static_cast<std::size_t>(std::min<std::int64_t>(kPiece, *m_bodySize - m_bodySent)));
  const qint64 got = body.read(m_out.data(), static_cast<qint64>(m_out.size()));
  if (got <= 0)
    return fail(CURLE_READ_ERROR, TransferStage::Send, "Error reading the body: " + body.errorString().toStdString());
  m_out.resize(static_cast<std::size_t>(got));
  m_outDone = 0;
  m_stage = Stage::SendPiece;
  return std::nullopt;
}

// While the request goes out, bytes of an answer may come already: the answer's head is read as they
// come. Once it is whole, a 2xx answer fails the request (the service cannot have taken it whole) and
// an error answer ends the sending. A close or a reset ends the request as a failed send does. True
// when the request goes out no further.
bool Exchange::answeredEarly() {
  std::string& received = m_conn->received;
  if (received.empty()) {
    char buffer[kPiece];
    std::size_t n = 0;
    TransportFailure failure;
    switch (m_conn->receive(buffer, sizeof buffer, n, TransferStage::Send, failure)) {
      case Connection::Received::Again:
        return false;
      case Connection::Received::Data:
        received.append(buffer, n);
        m_early = true;
        answerCame(n);
        break;
      case Connection::Received::Closed:
        fail(CURLE_SEND_ERROR, TransferStage::Send);
        return true;
      case Connection::Received::Failed:
        fail(failure);
        return true;
    }
  }
  received.erase(0, m_reader.feed(received.data(), received.size()));
  if (m_reader.failed()) {
    fail(m_reader.failure());
    return true;
  }
  if (!m_reader.headComplete()) return false;
  if (m_reader.head().code / 100 == 2) {
    fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Send, "The service answered before the whole request had gone out.");
    return true;
  }
  // The write transfer, when one has begun, ends before the answer is read.
  m_stage = m_stage == Stage::SendHead ? Stage::HeadRead : Stage::BodyEnd;
  return true;
}

// What arrived before a Stop is still taken; nothing more is read after it.
std::optional<Exchange::Wait> Exchange::awaitHead() {
  std::string& received = m_conn->received;
  while (!m_reader.headComplete() && !m_reader.failed()) {
    if (received.empty()) {
      std::optional<Wait> wait;
      if (!receive(TransferStage::Head, wait)) return wait;
      if (received.empty()) continue;
    }
    received.erase(0, m_reader.feed(received.data(), received.size()));
  }
  if (m_reader.failed()) {
    if (m_reader.headComplete()) storeCookies();
    return fail(m_reader.failure());
  }
  m_stage = Stage::HeadRead;
  return std::nullopt;
}

// The final head is read whole: its cookies are stored, and a 2xx answer that began before the request
// had gone out whole is not believed. Then the body's transfer begins, if there is one.
std::optional<Exchange::Wait> Exchange::headRead() {
  storeCookies();
  if (m_early && m_reader.head().code / 100 == 2)
    return fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Send,
                "The service answered before the whole request had gone out.");
  if (m_reader.complete()) {
    m_stage = Stage::Finish;
    return std::nullopt;
  }
  const bool sized = m_reader.framing() == ResponseReader::Framing::Sized;
  m_stage = Stage::ReadBody;
  return event(WorkMode::Read, Event::Begin, sized ? static_cast<std::int64_t>(*m_reader.head().contentLength) : 0);
}

void Exchange::storeCookies() {
  for (const std::string& cookie : m_reader.head().cookies) cookies().store(cookie, lowerCase(m_url.host), m_url.path);
}

CookieJar& Exchange::cookies() { return m_request.cookies ? *m_request.cookies : m_context.cookies(); }

std::optional<Exchange::Wait> Exchange::readBody() {
  std::string& received = m_conn->received;
  if (m_reader.complete() || m_reader.failed()) {
    m_stage = Stage::ReadEnd;
    return std::nullopt;
  }
  if (received.empty()) {
    std::optional<Wait> wait;
    if (!receive(TransferStage::Body, wait)) return wait;
    if (received.empty()) {
      m_stage = Stage::ReadEnd;
      return std::nullopt;
    }
  }
  const std::size_t taken = m_reader.feed(received.data(), std::min(received.size(), kPiece));
  received.erase(0, taken);
  m_bodyTaken += static_cast<std::int64_t>(taken);
  if (m_reader.failed()) {
    m_stage = Stage::ReadEnd;
    return std::nullopt;
  }
  return event(WorkMode::Read, Event::Moved, m_bodyTaken);
}

// Reads what the connection has (at most one piece) into received; true when bytes came or the input
// has ended. Nothing more comes after a cut or a close: the reader is told so, and has then ended or
// failed. False when the exchange waits (wait set) or has failed.
bool Exchange::receive(TransferStage stage, std::optional<Wait>& wait) {
  if (m_cut || !m_conn->open()) {
    m_reader.endOfInput(m_cut);
    return true;
  }
  if (m_answerDeadline && Clock::now() >= *m_answerDeadline) {
    wait = fail(CURLE_OPERATION_TIMEDOUT, stage);
    return false;
  }
  char buffer[kPiece];
  std::size_t n = 0;
  TransportFailure failure;
  switch (m_conn->receive(buffer, sizeof buffer, n, stage, failure)) {
    case Connection::Received::Data:
      m_conn->received.append(buffer, n);
      answerCame(n);
      return true;
    case Connection::Received::Closed:
      m_reader.endOfInput(false);
      m_conn->close();
      return true;
    case Connection::Received::Again:
      wait = waitFor(Wait::Read, stage);
      return false;
    case Connection::Received::Failed:
      wait = fail(failure);
      return false;
  }
  return false;
}

void Exchange::answerCame(std::size_t bytes) {
  moved();
  m_answerBytes += bytes;
  answerAwaited();
}

// The whole answer's deadline runs from the request having gone out, or from its first early byte.
void Exchange::answerAwaited() {
  if (!m_answerDeadline)
    m_answerDeadline = Clock::now() + kAnswerReadTimeouts * std::chrono::milliseconds(m_context.readTimeoutMs);
}

Exchange::Wait Exchange::finish() {
  const ResponseReader::Head& head = m_reader.head();
  // An answer that came before the request had gone out whole leaves the connection in no known state.
  if (!m_reader.reusable() || m_cut || m_early || !m_conn->open() || !m_conn->received.empty()) {
    discard();
  } else {
    m_pool.release(*m_conn);
    m_conn = nullptr;
  }
  if (m_request.answerBody.anyStatus)
    m_body = m_reader.takeBody();
  else if (head.code / 100 != 2)
    m_failure.emplace(refusedAnswer(head));
  else
    m_text = decodeBody(m_reader.takeBody(), head.contentType);
  m_stage = Stage::Done;
  return Wait::Done;
}

TransportContext::Renewal Exchange::renewal(HttpRequest& again) const {
  using Renewal = TransportContext::Renewal;
  const auto stopped = [this] { return m_cut || (m_context.control && m_context.control->stopped()); };
  if (m_stage != Stage::Done || !m_failure || m_failure->status() != 401 || stopped()) return Renewal::None;
  const auto header = std::find_if(m_request.headers.begin(), m_request.headers.end(),
                                   [](const auto& h) { return isAuthorization(h.first); });
  if (header == m_request.headers.end()) return Renewal::None;
  std::string renewed;
  const Renewal renewal = m_context.renewedAuthorization(header->second, renewed);
  // A Stop while the header was renewed ends the request with its refusal.
  if (renewal != Renewal::Renewed || stopped()) return renewal == Renewal::UnderWay ? renewal : Renewal::None;
  again = m_request;
  for (auto& [name, value] : again.headers)
    if (isAuthorization(name)) value = renewed;
  return Renewal::Renewed;
}

// A kept connection that the service closed as the request went out (its keep-alive time ran out)
// gave no byte of an answer: the request goes out again on a new connection, once.
bool Exchange::mayGoAgain() const {
  if (!m_reused || m_wentAgain || m_cut || m_answerBytes > 0) return false;
  switch (m_pending.code) {
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
      return true;
    case CURLE_RECV_ERROR:
      return m_pending.stage != TransferStage::Connect;
    default:
      return false;
  }
}

std::optional<Exchange::Wait> Exchange::goAgain() {
  discard();
  m_failing = false;
  m_wentAgain = true;
  m_bodySent = 0;
  m_bodyTaken = 0;
  m_reader = ResponseReader(m_request.answerBody);
  m_answerDeadline.reset();
  if (m_request.body && !m_request.body->seek(0))
    return fail(CURLE_READ_ERROR, TransferStage::Connect, "The body cannot be read from its start.");
  m_out = m_head;
  m_outDone = 0;
  return open();
}

void Exchange::discard() {
  if (!m_conn) return;
  m_pool.discard(*m_conn);
  m_conn = nullptr;
}

std::optional<Exchange::Wait> Exchange::waitFor(Wait what, TransferStage stage) {
  if (Clock::now() < deadline()) return what;
  return fail(CURLE_OPERATION_TIMEDOUT, stage);
}

Exchange::Clock::time_point Exchange::deadline() const {
  const Clock::time_point wait = m_waitSince + std::chrono::milliseconds(m_context.readTimeoutMs);
  const bool answering = m_stage == Stage::AwaitHead || m_stage == Stage::ReadBody;
  return answering && m_answerDeadline ? std::min(wait, *m_answerDeadline) : wait;
}

std::optional<Exchange::Wait> Exchange::fail(const TransportFailure& failure) {
  m_pending = failure;
  m_failing = true;
  // Inside a transfer its end is told first.
  if (m_stage == Stage::BodyPiece || m_stage == Stage::SendPiece)
    m_stage = Stage::BodyEnd;
  else if (m_stage == Stage::ReadBody)
    m_stage = Stage::ReadEnd;
  else
    m_stage = Stage::Failed;
  return std::nullopt;
}

std::optional<Exchange::Wait> Exchange::fail(CURLcode code, TransferStage stage, std::string detail) {
  return fail(TransportFailure{code, stage, 0, std::move(detail), {}});
}

std::optional<Exchange::Wait> Exchange::event(WorkMode mode, Event kind, std::int64_t count) {
  // A request sent a second time told its body once: the second one moves unseen, though Pause and
  // Stop still act at each of its pieces.
  if (m_events && !(m_wentAgain && mode == WorkMode::Write)) {
    if (kind == Event::Begin)
      m_events->workBegin(mode, count);
    else if (kind == Event::Moved)
      m_events->work(mode, count);
    else
      m_events->workEnd(mode);
  }
  m_atEvent = true;
  return Wait::None;
}

void Exchange::cut() {
  if (m_stage == Stage::Done) return;
  m_cut = true;
  // What had arrived stays readable in the connection's received bytes.
  if (m_conn) m_conn->close();
}

}  // namespace diskferry
