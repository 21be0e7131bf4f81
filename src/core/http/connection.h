#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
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

  // What the engine keeps of its own for the connection (its socket notifiers). It goes before the
  // connection's sockets close, and is told when the connection goes back to the pool idle.
  class DriverState {
   public:
    virtual ~DriverState() = default;
    virtual void idle() = 0;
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
  // Scheme, host and port as one text: the connections of one host share it.
  std::string hostKey() const { return (m_https ? "https://" : "http://") + m_host + ':' + std::to_string(m_port); }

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
  // The socket of a connection let go while it is still open, else CURL_SOCKET_BAD.
  curl_socket_t leftSocket() const { return m_left; }
  // Reads and drops what has come on a connection let go, never waiting. True once the service has
  // closed its side too, or the connection failed: its socket is closed then.
  bool drain();

  // Bytes read from the connection and not yet taken. They stay readable after a close (the answer of
  // a cut request may lie there whole).
  std::string received;
  // The pool's count of requests when one last began or ended on this connection.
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

// The connections of one engine, one pool for every request it carries: a request to a host takes an
// idle connection to it, or a new one, and gives it back once its answer has ended where its framing
// says. Idle connections are kept for the hosts spoken to last, two more than the connections in use
// (the API host and the current upload host of a run one file after the other), so that a copy run
// does not shake hands anew each time it turns from the one to the other; beyond them the idle
// connections of the host that has waited longest go. A connection that may not be used again is let
// go, and read in the background until the service closes too (reap()).
class ConnectionPool {
 public:
  static constexpr std::size_t kKeptHosts = 2;
  static constexpr std::size_t kIdlePerHost = 16;
  // How long a connection let go is read for the service to close its side, and how many are read at
  // once (beyond that the oldest is closed as it stands).
  static constexpr std::chrono::milliseconds kLeaveAtMost{1000};
  static constexpr std::size_t kLeaving = 8;

  ConnectionPool() = default;
  // Closes every connection at once: a pool's end that waits for the services is its owner's wait.
  ~ConnectionPool() = default;
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // The connection for a request to url: the idle one to its host used last while it can carry the
  // request (one that may not is let go), or a new one not yet connected (fresh set; asked for with
  // fresh set already). It is in use until released or discarded.
  Connection& acquire(const Url& url, bool& fresh);
  // The request on it has ended and left it fit for the next one: it is idle.
  void release(Connection& connection);
  // The connection is not used again: the service closed it or asked to, or its request failed. It is
  // let go.
  void discard(const Connection& connection);
  // Lets every idle connection go.
  void clear();
  // Closes every connection at once, those let go included: none of them may outlive what they were
  // made with (the trust store, the TLS sessions).
  void closeAll();

  // Reads what has come on the connections let go, never waiting; those whose service has closed, or
  // whose time is up, are closed.
  void reap();
  // Closes the connections let go as they stand: a Stop waits for no service.
  void abandonLeaving();
  // The sockets of the connections let go, and when the first of them is to be closed as it stands.
  std::vector<curl_socket_t> leavingSockets() const;
  std::optional<Connection::Clock::time_point> nextLeavingDeadline() const;
  // Told when a connection has been let go, or one let go has closed.
  std::function<void()> letGoChanged;

 private:
  struct Leaving {
    std::unique_ptr<Connection> connection;
    Connection::Clock::time_point until;
  };
  void leave(std::unique_ptr<Connection> connection);
  void keepHosts();

  std::vector<std::unique_ptr<Connection>> m_idle;
  std::vector<std::unique_ptr<Connection>> m_busy;
  std::vector<Leaving> m_leaving;
  std::uint64_t m_requests = 0;
};

}  // namespace diskferry
