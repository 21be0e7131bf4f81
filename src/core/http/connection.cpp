#include "http/connection.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "http/transport_context.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

namespace diskferry {

namespace {

CURLcode onSslContext(CURL*, void* sslContext, void* trust) {
  return static_cast<TrustStore*>(trust)->applyTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK
                                                                                     : CURLE_SSL_CACERT_BADFILE;
}

}  // namespace

Connection::Connection(const Url& url) : m_https(url.https), m_host(lowerCase(url.host)), m_port(url.port) {}

Connection::~Connection() {
  close();
  closeLeft();
}

bool Connection::serves(const Url& url) const {
  return m_https == url.https && m_port == url.port && m_host == lowerCase(url.host);
}

std::optional<TransportFailure> Connection::connect(TransportContext& context) {
  m_curl.reset(curl_easy_init());
  m_multi = curl_multi_init();
  if (!m_curl || !m_multi) return TransportFailure{CURLE_OUT_OF_MEMORY, TransferStage::Connect, 0, {}, {}};
  CURL* h = m_curl.get();
  // Every option of a connection is set here: connect only, no proxy, no signals, the connect
  // time-out, TLS 1.2 or later verified against the one trust store alone, the host name checked,
  // sessions resumed from the context's cache.
  const std::string address =
      std::string(m_https ? "https://" : "http://") + m_host + ":" + std::to_string(m_port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(context.connectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, m_errorBuffer);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETFUNCTION, &Connection::onCloseSocket);
  curl_easy_setopt(h, CURLOPT_CLOSESOCKETDATA, this);
  if (m_https) {
    TrustStore& trust = context.trust();
    if (!trust.problem().empty())
      return TransportFailure{CURLE_SSL_CACERT_BADFILE, TransferStage::Connect, 0, trust.problem(), {}};
    curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
    curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &trust);
    context.sessions().shareWith(h);
  }
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETFUNCTION, &Connection::onSocket);
  curl_multi_setopt(m_multi, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERFUNCTION, &Connection::onTimer);
  curl_multi_setopt(m_multi, CURLMOPT_TIMERDATA, this);
  m_connecting = true;
  m_errorBuffer[0] = '\0';
  curl_multi_add_handle(m_multi, h);
  return std::nullopt;
}

void Connection::drive(curl_socket_t fd, int events) {
  if (!m_connecting) return;
  int running = 0;
  curl_multi_socket_action(m_multi, fd, events, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    m_connecting = false;
    m_timerDue.reset();
    m_watches.clear();
    if (message->data.result != CURLE_OK) {
      m_connectFailure = TransportFailure{message->data.result, TransferStage::Connect, osErrno(), m_errorBuffer, {}};
      return;
    }
    curl_easy_getinfo(m_curl.get(), CURLINFO_ACTIVESOCKET, &m_socket);
    return;
  }
}

int Connection::onSocket(CURL*, curl_socket_t fd, int what, void* self, void*) {
  auto& watches = static_cast<Connection*>(self)->m_watches;
  const auto it = std::find_if(watches.begin(), watches.end(), [fd](const Watch& w) { return w.fd == fd; });
  if (what == CURL_POLL_REMOVE) {
    if (it != watches.end()) watches.erase(it);
  } else if (it != watches.end()) {
    it->what = what;
  } else {
    watches.push_back(Watch{fd, what});
  }
  return 0;
}

int Connection::onTimer(CURLM*, long milliseconds, void* self) {
  auto* c = static_cast<Connection*>(self);
  if (milliseconds < 0)
    c->m_timerDue.reset();
  else
    c->m_timerDue = Clock::now() + std::chrono::milliseconds(milliseconds);
  return 0;
}

long Connection::osErrno() const {
  long number = 0;
  curl_easy_getinfo(m_curl.get(), CURLINFO_OS_ERRNO, &number);
  return number;
}

bool Connection::usable() {
  if (!open() || !received.empty()) return false;
  pollfd p{m_socket, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return true;
  char byte;
  std::size_t n = 0;
  return curl_easy_recv(m_curl.get(), &byte, 1, &n) == CURLE_AGAIN;
}

Connection::Received Connection::receive(char* buffer, std::size_t size, std::size_t& count, TransferStage stage,
                                         TransportFailure& failure) {
  count = 0;
  const CURLcode rc = curl_easy_recv(m_curl.get(), buffer, size, &count);
  if (rc == CURLE_OK) return count == 0 ? Received::Closed : Received::Data;
  if (rc == CURLE_AGAIN) return Received::Again;
  const long number = osErrno();
  // A TLS connection dropped without its closing message is a close all the same.
  if (number == 0) return Received::Closed;
  failure = TransportFailure{CURLE_RECV_ERROR, stage, number, m_errorBuffer, {}};
  return Received::Failed;
}

Connection::Sent Connection::send(const char* data, std::size_t size, std::size_t& count, TransportFailure& failure) {
  count = 0;
  const CURLcode rc = curl_easy_send(m_curl.get(), data, size, &count);
  if (rc == CURLE_OK) return Sent::Some;
  if (rc == CURLE_AGAIN) return Sent::Again;
  failure = TransportFailure{CURLE_SEND_ERROR, TransferStage::Send, osErrno(), m_errorBuffer, {}};
  return Sent::Failed;
}

void Connection::letGo() {
  if (!open()) return;
  // libcurl says the TLS goodbye itself as it closes, and hands the socket back to onCloseSocket,
  // which keeps it half closed.
  m_lettingGo = true;
  close();
  m_lettingGo = false;
}

int Connection::onCloseSocket(void* self, curl_socket_t fd) {
  auto* c = static_cast<Connection*>(self);
  if (c->m_lettingGo && fd == c->m_socket && c->m_left == CURL_SOCKET_BAD) {
    ::shutdown(fd, SHUT_WR);
    c->m_left = fd;
    return 0;
  }
  return ::close(fd);
}

bool Connection::drain(Clock::time_point deadline) {
  if (m_left == CURL_SOCKET_BAD) return true;
  // What still comes is dropped unread by TLS: only its end matters. A service that keeps sending
  // ends the drain at its deadline all the same.
  char buffer[16 * 1024];
  while (Clock::now() < deadline) {
    const ssize_t n = ::recv(m_left, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) {
      closeLeft();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{m_left, POLLIN, 0};
    ::poll(&p, 1, static_cast<int>(std::max<long long>(left, 0)));
  }
  return false;
}

void Connection::closeLeft() {
  if (m_left != CURL_SOCKET_BAD) ::close(m_left);
  m_left = CURL_SOCKET_BAD;
}

void Connection::close() {
  // A driver's watch of the socket goes before the socket does.
  driverState.reset();
  if (m_multi && m_curl) curl_multi_remove_handle(m_multi, m_curl.get());
  m_curl.reset();
  if (m_multi) curl_multi_cleanup(m_multi);
  m_multi = nullptr;
  m_socket = CURL_SOCKET_BAD;
  m_connecting = false;
  m_watches.clear();
  m_timerDue.reset();
}

ConnectionPool::~ConnectionPool() {
  // A kept connection that is still usable lies idle, its last answer taken whole: the service has
  // read all that was sent on it, and the connection closes after the goodbye without waiting for the
  // service's side (a round trip each, one pool after the other, at a run's end). Only those let go
  // while the service may still be reading a request are waited for.
  for (const auto& c : m_kept)
    if (c->usable()) c->close();
  clear();
  reap(Connection::Clock::now() + kLeaveAtMost);
}

Connection& ConnectionPool::acquire(const Url& url, bool& fresh) {
  ++m_requests;
  reap(Connection::Clock::now());
  const auto kept = std::find_if(m_kept.begin(), m_kept.end(), [&url](const auto& c) { return c->serves(url); });
  if (kept != m_kept.end() && (*kept)->usable()) {
    (*kept)->lastUse = m_requests;
    fresh = false;
    return **kept;
  }
  // Bytes came on the kept connection while it was idle: the answer taken for its last request may not
  // have been that request's, and the service may still be reading it.
  if (kept != m_kept.end()) {
    leave(std::move(*kept));
    m_kept.erase(kept);
  }
  if (m_kept.size() >= kKept) {
    const auto oldest = std::min_element(m_kept.begin(), m_kept.end(),
                                         [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
    leave(std::move(*oldest));
    m_kept.erase(oldest);
  }
  m_kept.push_back(std::make_unique<Connection>(url));
  m_kept.back()->lastUse = m_requests;
  fresh = true;
  return *m_kept.back();
}

void ConnectionPool::clear() {
  for (auto& c : m_kept) leave(std::move(c));
  m_kept.clear();
}

void ConnectionPool::closeAll() {
  m_kept.clear();
  m_leaving.clear();
}

void ConnectionPool::discard(const Connection& connection) {
  const auto it =
      std::find_if(m_kept.begin(), m_kept.end(), [&connection](const auto& c) { return c.get() == &connection; });
  if (it == m_kept.end()) return;
  leave(std::move(*it));
  m_kept.erase(it);
}

void ConnectionPool::leave(std::unique_ptr<Connection> connection) {
  if (!connection->open()) return;
  connection->letGo();
  if (!connection->leaving()) return;
  if (m_leaving.size() >= kLeaving) m_leaving.erase(m_leaving.begin());
  m_leaving.push_back({std::move(connection), Connection::Clock::now() + kLeaveAtMost});
}

void ConnectionPool::reap(Connection::Clock::time_point deadline) {
  std::erase_if(m_leaving, [deadline](const Leaving& l) {
    return l.connection->drain(std::min(deadline, l.until)) || Connection::Clock::now() >= l.until;
  });
}

}  // namespace diskferry
