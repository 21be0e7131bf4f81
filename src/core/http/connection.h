#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/request_head.h"
#include "http/transport_failure.h"
#include "net/handles.h"

namespace diskferry {

class TransportContext;

// One connection to a scheme, host and port. libcurl makes it (connect only: the program frames HTTP
// itself) in a multi handle of the connection's own, so that the connect never blocks: whoever drives
// it waits for the sockets and the timer the connect asks for, then moves it on. The handle stays in
// that multi handle until the connection closes, since taking a connect-only handle out of its multi
// handle closes its connection.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  // A socket the connect waits for: CURL_POLL_IN, CURL_POLL_OUT or both.
  struct Watch {
    curl_socket_t fd;
    int what;
  };

  // What a driver keeps of its own for the connection (a lane's socket notifiers). It goes before the
  // connection's sockets close.
  class DriverState {
   public:
    virtual ~DriverState() = default;
  };

  // What one read gave.
  enum class Received { Data, Closed, Again, Failed };
  // What one send gave.
  enum class Sent { Some, Again, Failed };

  explicit Connection(const Url& url);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool serves(const Url& url) const;

  // Begins the connect with the context's connect time-out, trust and TLS sessions. The trust store's
  // problem, or a handle that cannot be had, comes back at once as the failure.
  std::optional<TransportFailure> connect(TransportContext& context);
  bool connecting() const { return m_connecting; }
  // While connecting: the sockets the connect waits for, and when libcurl's own timer is due.
  const std::vector<Watch>& watches() const { return m_watches; }
  std::optional<Clock::time_point> timerDue() const { return m_timerDue; }
  // Moves the connect on: fd is ready for events (CURL_CSELECT_IN, CURL_CSELECT_OUT), or
  // CURL_SOCKET_TIMEOUT when the timer is due. When the connect has ended, connecting() is false and
  // connectFailure() tells how.
  void drive(curl_socket_t fd, int events);
  const std::optional<TransportFailure>& connectFailure() const { return m_connectFailure; }

  // Connected and not closed since.
  bool open() const { return m_curl != nullptr && !m_connecting; }
  curl_socket_t socket() const { return m_socket; }
  // Whether the kept connection may carry the next request: it is open, nothing is waiting unread and
  // the service has not closed it meanwhile. A TLS record that is not data (a session ticket) leaves
  // it usable.
  bool usable();

  Received receive(char* buffer, std::size_t size, std::size_t& count, TransferStage stage, TransportFailure& failure);
  Sent send(const char* data, std::size_t size, std::size_t& count, TransportFailure& failure);

  // Closes the connection. What had been read and not taken stays in received.
  void close();
  // Lets the connection go while the service may still be reading a request sent on it (an answer
  // taken for that request may have been a stray one). A socket closed with bytes unread is reset, and
  // a reset makes the service drop what it had not read yet: so libcurl closes the connection (TLS says
  // goodbye) but hands its socket back, whose sending side alone is closed, and drain() reads what
  // still comes.
  void letGo();
  // A connection let go whose socket is still open.
  bool leaving() const { return m_left != CURL_SOCKET_BAD; }
  // Reads and drops what came on a connection let go, waiting until the deadline at most. True once
  // the service has closed its side too, or the connection failed: its socket is closed then.
  bool drain(Clock::time_point deadline);

  // Bytes read from the connection and not yet taken. They stay readable after a close (the answer of
  // a cut request may lie there whole).
  std::string received;
  // The owner's count of requests when it last began one on this connection.
  std::uint64_t lastUse = 0;
  std::unique_ptr<DriverState> driverState;

 private:
  static int onSocket(CURL*, curl_socket_t fd, int what, void* self, void*);
  static int onTimer(CURLM*, long milliseconds, void* self);
  // libcurl closes every socket of the connection through this.
  static int onCloseSocket(void* self, curl_socket_t fd);
  void closeLeft();
  long osErrno() const;

  bool m_https;
  std::string m_host;  // in lower case
  int m_port;
  CURLM* m_multi = nullptr;
  CurlHandle m_curl;
  curl_socket_t m_socket = CURL_SOCKET_BAD;
  // The socket of a connection let go, its sending side closed, until the service closes too.
  curl_socket_t m_left = CURL_SOCKET_BAD;
  bool m_lettingGo = false;
  bool m_connecting = false;
  std::vector<Watch> m_watches;
  std::optional<Clock::time_point> m_timerDue;
  std::optional<TransportFailure> m_connectFailure;
  // Where libcurl writes its own description of a failure.
  char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

// The connections one driver keeps: one per scheme, host and port, for the last two hosts it spoke to
// (the API host and the current upload host), so that a copy run does not shake hands anew each time
// it turns from the one to the other; a third host closes the one that has waited longest.
class ConnectionPool {
 public:
  static constexpr std::size_t kKept = 2;
  // How long a connection let go is read for the service to close its side, and how many are read at
  // once (beyond that the oldest is closed as it stands).
  static constexpr std::chrono::milliseconds kLeaveAtMost{1000};
  static constexpr std::size_t kLeaving = 8;

  ConnectionPool() = default;
  // Closes the idle kept connections after their goodbye, and waits for the connections let go, a
  // second at most for them all.
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The connection for a request to url: the kept one while it can carry the request, or a new one not
  // yet connected (fresh set), once the kept one that may not carry it and, in a full pool, the one
  // that has waited longest since its last request have been let go.
  Connection& acquire(const Url& url, bool& fresh);
  // The connection is not used again: the service closed it or asked to, or its request failed. It is
  // let go.
  void discard(const Connection& connection);
  // Lets every kept connection go.
  void clear();
  // Closes every connection at once, those let go included: none of them may outlive what they were
  // made with (the trust store, the TLS sessions).
  void closeAll();

 private:
  struct Leaving {
    std::unique_ptr<Connection> connection;
    Connection::Clock::time_point until;
  };
  void leave(std::unique_ptr<Connection> connection);
  // Reads the connections let go, waiting until the deadline at most; those whose service closed, or
  // whose time is up, are closed.
  void reap(Connection::Clock::time_point deadline);

  std::vector<std::unique_ptr<Connection>> m_kept;
  std::vector<Leaving> m_leaving;
  std::uint64_t m_requests = 0;
};

}  // namespace diskferry
