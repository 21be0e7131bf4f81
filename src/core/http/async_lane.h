#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/cookie_jar.h"
#include "http/http_client.h"
#include "http/request_head.h"
#include "http/response_reader.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

class QIODevice;

namespace diskferry {

// What the lanes of one run share: the time-outs and the CA file of the run's HttpClient, one trust
// store (read at the first TLS connection) with the TLS sessions made under it, their cookies, and
// the run's Pause. Declared before the lanes, it outlives their connections.
struct LaneShared {
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 30000;
  QString caFile;
  std::optional<TrustStore> trust;
  TlsSessions sessions;
  CookieJar cookies;
  // True while the run is held: a request stops at its next piece of a body, and no read time-out
  // runs meanwhile.
  std::function<bool()> held;
  // A piece of a body moved: count is that body's bytes sent or taken so far (a chunked answer's
  // size lines included, as the client counts them).
  std::function<void(WorkMode mode, std::int64_t count)> moved;
};

// How one request on a lane ended: error set when it failed (as HttpClient would have thrown it),
// otherwise the answer's body decoded as text.
struct LaneAnswer {
  std::optional<HttpError> error;
  QString text;
};

// One request at a time that never blocks the thread: the exchange HttpClient makes (the same head,
// answer reader, failure texts and read time-out) as a state machine that moves when its socket is
// ready, driven by socket notifiers and timers of the thread's event loop. So several lanes carry
// requests side by side from the one thread, and a blocking request of the HttpClient, which lets the
// thread handle its events while it waits, does not hold them up. Like the client, a lane keeps a
// connection to each of the last two hosts it spoke to (the API host and an upload host).
class AsyncLane final : public QObject {
 public:
  using Done = std::function<void(LaneAnswer)>;

  explicit AsyncLane(LaneShared& shared);
  ~AsyncLane() override;
  AsyncLane(const AsyncLane&) = delete;
  AsyncLane& operator=(const AsyncLane&) = delete;

  // Starts a request on an idle lane. body (for a PUT; nullptr sends an empty one) is read from its
  // start and must stay open until done has been called. done is called once, when the request has
  // ended, from the event loop or from inside start() or cut().
  void start(const std::string& method, const std::string& url, const HeaderList& headers, QIODevice* body,
             AnswerBody answerBody, Done done);
  // The user's Stop: the connection of the request in flight is closed, and the request ends as a
  // cut one ends in HttpClient (what had arrived is still taken).
  void cut();

  bool busy() const { return m_stage != Stage::Idle; }
  // The body of the request in flight: bytes sent of its size (0 of 0 without one).
  std::int64_t bodySent() const { return m_bodySent; }
  std::int64_t bodySize() const { return m_bodySize; }

  struct Connection;

 private:
  enum class Stage { Idle, Connecting, Sending, Reading };

  void acquire(const Url& url);
  void connected(CURLcode result);
  void pump();
  bool sendStep();
  bool readStep();
  bool holdHere();
  void waitFor(int what);
  void timedOut();
  void complete();
  void fail(const TransportFailure& failure);
  void finish(LaneAnswer answer);
  void discard();
  void retire(std::vector<std::unique_ptr<Connection>>::iterator connection);

  LaneShared& m_shared;
  std::vector<std::unique_ptr<Connection>> m_pool;
  // Closed connections, freed once the turn that closed them is over: one of their own notifiers or
  // timers may be what is running.
  std::vector<std::unique_ptr<Connection>> m_retired;
  Connection* m_conn = nullptr;
  std::uint64_t m_requests = 0;
  char m_errorBuffer[CURL_ERROR_SIZE] = {};

  Stage m_stage = Stage::Idle;
  Done m_done;
  Url m_url;
  QIODevice* m_body = nullptr;
  std::int64_t m_bodySize = 0;
  std::int64_t m_bodySent = 0;
  std::int64_t m_bodyTaken = 0;
  std::string m_out;  // the head, then each piece of the body as it goes out
  std::size_t m_outDone = 0;
  bool m_sendingBody = false;
  std::optional<ResponseReader> m_reader;
  bool m_cut = false;
  bool m_held = false;

  QTimer m_timeout;   // the read time-out of the wait in progress
  QTimer m_holdPoll;  // looks whether Pause has been released
  QTimer m_resume;    // goes on after a turn that moved as much as one turn may
  QTimer m_reap;      // frees the retired connections
};

}  // namespace diskferry
