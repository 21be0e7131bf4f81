/*
 * Makes connections with libcurl, moves raw bytes over them and keeps them in a pool for reuse.
 * connect() only begins the work; drive() is then called for the sockets and the timer that
 * onSocket() and onTimer() record, until m_connecting falls, and receive() and send() take over.
 * In the pool a connection goes from m_busy to m_idle by release(), back by acquire(), or to
 * m_leaving by leave(), where reap() drains it until the other side closes or its time is up.
 * Nothing here locks, so a pool and its connections must not be used from two threads at once.
 */
#include "http/connection.h"

#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>

#include "http/transport_context.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

namespace diskferry {

namespace {

// libcurl calls this before the handshake with the SSL_CTX it has prepared. An error returned here
// ends the connect, so no handshake runs without the trust store applied.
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

// Expects m_multi to be null, as it is before a first connect and after close(), because it is
// overwritten here without being cleaned up.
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
  // An empty string, unlike an unset option, also keeps libcurl from taking a proxy out of the
  // environment variables.
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(context.connectTimeoutMs));
  // libcurl keeps this pointer and does not copy the buffer, which is why the buffer is a member
  // and lives as long as the handle.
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
    // Null paths take away the CA file and directory libcurl was built with, leaving the trust
    // store applied in onSslContext() as the source of roots.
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
  // Set before the handle is added: adding it makes libcurl ask for a first timer through
  // onTimer(), and drive() ignores everything while m_connecting is false.
  m_connecting = true;
  m_errorBuffer[0] = '\0';
  curl_multi_add_handle(m_multi, h);
  return std::nullopt;
}

// The socket action may call onSocket() and onTimer() before it returns, so m_watches and
// m_timerDue can differ afterwards: a caller must not hold an iterator into watches() across this
// call.
void Connection::drive(curl_socket_t fd, int events) {
  if (!m_connecting) return;
  int running = 0;
  curl_multi_socket_action(m_multi, fd, events, &running);
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(m_multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    // The connect is over either way, so what it waited for is dropped here; the caller tells
    // success from failure by connectFailure().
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

// Keeps one entry per descriptor: a repeated call for a known fd replaces its events, and a
// removal of an unknown one does nothing.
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

// libcurl has one timer per multi handle: each call replaces the former due time, and -1 cancels
// it. Zero means due at once.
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
  // A zero time-out makes this a glance, not a wait. Nothing readable means neither data nor a
  // close has arrived.
  if (poll(&p, 1, 0) <= 0) return true;
  char byte;
  std::size_t n = 0;
  // Something is readable, so one byte is tried. CURLE_AGAIN means TLS consumed a record without
  // data; a byte read or an end of stream both make the connection unfit, and the byte is not
  // kept, so a false result must be followed by giving the connection up.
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

// May take only part of the data: count tells how much, and the caller goes on from there. failure
// is written only when Failed is returned.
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
  // Only the connected socket is kept, and only during letGo(). Any other close, such as that of
  // an address attempt that lost, really closes the descriptor.
  if (c->m_lettingGo && fd == c->m_socket && c->m_left == CURL_SOCKET_BAD) {
    ::shutdown(fd, SHUT_WR);
    c->m_left = fd;
    return 0;
  }
  return ::close(fd);
}

bool Connection::drain() {
  if (m_left == CURL_SOCKET_BAD) return true;
  // What still comes is dropped unread by TLS: only its end matters. One call reads a bounded amount,
  // so that a service that never stops sending holds nobody's turn.
  char buffer[16 * 1024];
  // At most 64 reads of 16 KiB, so 1 MiB per call; an interrupted read counts as one of them. When
  // they are used up the result is false and the next call reads on.
  for (int pieces = 0; pieces < 64; ++pieces) {
    const ssize_t n = ::recv(m_left, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
    closeLeft();
    return true;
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
  // Removing the handle is what closes the connection and runs onCloseSocket(), which compares
  // with m_socket; m_socket may therefore be reset only afterwards.
  if (m_multi && m_curl) curl_multi_remove_handle(m_multi, m_curl.get());
  m_curl.reset();
  if (m_multi) curl_multi_cleanup(m_multi);
  m_multi = nullptr;
  m_socket = CURL_SOCKET_BAD;
  m_connecting = false;
  m_watches.clear();
  m_timerDue.reset();
}

// The reference stays valid while the pool's vectors grow, since they hold pointers. A fresh
// connection still needs connect().
Connection& ConnectionPool::acquire(const Url& url, bool& fresh) {
  ++m_requests;
  reap();
  // The idle connection to the host used last first: the one most likely still open at the service.
  while (!fresh) {
    std::unique_ptr<Connection>* latest = nullptr;
    for (auto& c : m_idle)
      if (c->serves(url) && (!latest || c->lastUse > (*latest)->lastUse)) latest = &c;
    if (!latest) break;
    std::unique_ptr<Connection> c = std::move(*latest);
    // The slot emptied by the move must go before the next pass, which calls serves() on each
    // entry. Every pass takes one connection out, so the loop ends.
    std::erase(m_idle, nullptr);
    // Bytes came on it while it was idle: the answer taken for its last request may not have been that
    // request's, and the service may still be reading it.
    if (!c->usable()) {
      leave(std::move(c));
      continue;
    }
    c->lastUse = m_requests;
    fresh = false;
    m_busy.push_back(std::move(c));
    return *m_busy.back();
  }
  m_busy.push_back(std::make_unique<Connection>(url));
  m_busy.back()->lastUse = m_requests;
  fresh = true;
  return *m_busy.back();
}

void ConnectionPool::release(Connection& connection) {
  const auto it =
      std::find_if(m_busy.begin(), m_busy.end(), [&connection](const auto& c) { return c.get() == &connection; });
  if (it == m_busy.end()) return;
  std::unique_ptr<Connection> c = std::move(*it);
  m_busy.erase(it);
  // A connection that is already closed is destroyed here, so the caller's reference must not be
  // used after release().
  if (!c->open()) return;
  if (c->driverState) c->driverState->idle();
  c->lastUse = ++m_requests;
  m_idle.push_back(std::move(c));
  keepHosts();
}

// The idle connections of the hosts beyond those kept, and beyond the kept number per host, are let
// go: those of the host that has waited longest first, then the connection that has.
void ConnectionPool::keepHosts() {
  // Sorted oldest first, so the reverse walks below see the newest first. With nothing in use and
  // hosts A, B and C last used at 5, 9 and 7, the ranks are B 0, C 1, A 2; two hosts are kept, so
  // A's connections go.
  std::sort(m_idle.begin(), m_idle.end(), [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; });
  std::vector<std::string> hosts;  // newest first
  for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it)
    if (std::find(hosts.begin(), hosts.end(), (*it)->hostKey()) == hosts.end()) hosts.push_back((*it)->hostKey());
  const std::size_t keptHosts = kKeptHosts + m_busy.size();
  std::map<std::string, std::size_t> seen;
  for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
    const std::string key = (*it)->hostKey();
    const auto rank = static_cast<std::size_t>(std::find(hosts.begin(), hosts.end(), key) - hosts.begin());
    if (rank >= keptHosts || ++seen[key] > kIdlePerHost) leave(std::move(*it));
  }
  std::erase(m_idle, nullptr);
}

void ConnectionPool::clear() {
  // leave() may call letGoChanged while m_idle still holds emptied slots, so that callback must
  // not use the idle connections.
  for (auto& c : m_idle) leave(std::move(c));
  m_idle.clear();
}

// Every reference handed out by acquire() is dead after this, and letGoChanged is not called.
void ConnectionPool::closeAll() {
  m_idle.clear();
  m_busy.clear();
  m_leaving.clear();
}

void ConnectionPool::discard(const Connection& connection) {
  const auto it =
      std::find_if(m_busy.begin(), m_busy.end(), [&connection](const auto& c) { return c.get() == &connection; });
  if (it == m_busy.end()) return;
  std::unique_ptr<Connection> c = std::move(*it);
  m_busy.erase(it);
  leave(std::move(c));
}

// Takes ownership: on an early return the connection is destroyed, which closes whatever it still
// holds.
void ConnectionPool::leave(std::unique_ptr<Connection> connection) {
  if (!connection->open()) return;
  connection->letGo();
  if (connection->leftSocket() == CURL_SOCKET_BAD) return;
  // Entries are appended, so the first is the oldest; erasing it closes its socket through the
  // destructor.
  if (m_leaving.size() >= kLeaving) m_leaving.erase(m_leaving.begin());
  m_leaving.push_back({std::move(connection), Connection::Clock::now() + kLeaveAtMost});
  if (letGoChanged) letGoChanged();
}

void ConnectionPool::reap() {
  const auto now = Connection::Clock::now();
  // drain() runs first, even for an entry past its deadline. One notice covers however many were
  // removed, and none is given when nothing was.
  if (std::erase_if(m_leaving, [now](const Leaving& l) { return l.connection->drain() || now >= l.until; }) > 0 &&
      letGoChanged)
    letGoChanged();
}

void ConnectionPool::abandonLeaving() {
  if (m_leaving.empty()) return;
  m_leaving.clear();
  if (letGoChanged) letGoChanged();
}

std::vector<curl_socket_t> ConnectionPool::leavingSockets() const {
  std::vector<curl_socket_t> sockets;
  for (const Leaving& l : m_leaving) sockets.push_back(l.connection->leftSocket());
  return sockets;
}

std::optional<Connection::Clock::time_point> ConnectionPool::nextLeavingDeadline() const {
  std::optional<Connection::Clock::time_point> first;
  for (const Leaving& l : m_leaving)
    if (!first || l.until < *first) first = l.until;
  return first;
}

}  // namespace diskferry
