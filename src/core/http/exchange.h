#pragma once

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "http/connection.h"
#include "http/cookie_jar.h"
#include "http/request_head.h"
#include "http/response_reader.h"
#include "http/transfer_events.h"
#include "http/transport_context.h"
#include "http/transport_failure.h"

class QIODevice;

namespace diskferry {

// One request as its caller gives it.
struct HttpRequest {
  std::string method;  // GET, PUT or POST
  std::string url;
  HeaderList headers;
  // A PUT's or a POST's body, read from its start; nullptr sends an empty one.
  QIODevice* body = nullptr;
  // How much of a successful answer's body is kept.
  AnswerBody answerBody = {};
  // A cookie jar of the request's own instead of its client's (the token request keeps its cookies
  // for itself and its redirects).
  CookieJar* cookies = nullptr;
  // The custom Accept header goes out as given instead of the client's own.
  bool ownAccept = false;
};

// One request and its answer over a connection of a pool: every rule of the wire lives here, once. The
// exchange never blocks. step() moves it on as far as one piece of a body and tells what it waits for;
// its driver waits for that (HttpClient in a blocking loop that lets the window handle its events, a
// lane with socket notifiers of the thread's event loop) and steps it again. Whatever it waits for,
// the read time-out runs from the last byte that moved, except while the request is held.
//
// The wire: the head goes out in one piece, the body in pieces of at most 32 KiB; the answer is read
// as its head frames it (ResponseReader), and its pieces are taken 32 KiB at a time. The transfer
// events (a transfer begins, a piece moved, it ended, also by a failure) go to the observer; after
// each of them the run control's Pause holds the request and then its Stop cuts it. A cut closes the
// connection: what had arrived is still taken, a body being sent fails, and a request whose last piece
// had gone out fails when it would wait for the answer. A connection is kept for the next request only
// when the answer ended where its framing says, the service did not ask to close, nothing follows it
// unread and nothing cut it; a failure never leaves it kept.
//
// What a service may do wrong or at a bad moment:
// - it closes a kept connection just as the request goes out (its keep-alive time ran out): with no
//   byte of an answer come, the request goes out again, once, on a new connection, and its observer
//   sees nothing of the second body;
// - it answers before the request has gone out whole: an error answer is the request's answer (the
//   rest of the body stays unsent); a 2xx answer that began before the last byte went out is not
//   believed, and the request fails, worth another try;
// - it trickles its answer: the whole answer, head and body, must come within four read time-outs of
//   the request having gone out (time held by Pause not counted), whatever each wait lasts;
// - it refuses the Authorization header (401), as a token revoked before its expiry is: where the
//   context renews the header, the driver makes the request again, once (renewal()).
class Exchange {
 public:
  using Clock = std::chrono::steady_clock;

  // What the exchange waits for before it can go on.
  enum class Wait {
    None,     // nothing: it moved a piece or raised an event, and can be stepped again at once
    Connect,  // the connect of its connection: its watches() and timerDue()
    Read,     // the socket to be readable, until deadline()
    Write,    // the socket to be writable, or readable (an answer may come early), until deadline()
    Held,     // Pause to be lifted (or a cut)
    Roots,    // the trust's roots, read on a thread of their own, to be read (or a cut)
    Done,     // the request has ended: failure() or text()
  };

  Exchange(TransportContext& context, ConnectionPool& pool, HttpRequest request, TransferEvents* events);
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  Wait step();
  // Stop: closes the connection; the request ends as a cut one does. Also from inside a transfer event.
  void cut();
  // The connection in use (while Connect: its watches and timer), nullptr before it is chosen.
  Connection* connection() const { return m_conn; }
  // Moves the connection's connect on (see Connection::drive).
  void driveConnect(curl_socket_t fd, int events);
  // When the current wait ends: its read time-out, or the whole answer's deadline.
  Clock::time_point deadline() const;

  // Once Done: the failure (as the request's caller throws it) or the answer's body decoded as text.
  const std::optional<HttpError>& failure() const { return m_failure; }
  QString takeText() { return std::move(m_text); }
  // The body as it came, kept undecoded for a request that keeps every answer (AnswerBody::anyStatus).
  std::string takeBody() { return std::move(m_body); }
  // The answer's head, once it has been read whole.
  const ResponseReader::Head* head() const { return m_reader.headComplete() ? &m_reader.head() : nullptr; }
  // The body sent so far of its size (0 of 0 without one).
  std::int64_t bodySent() const { return m_bodySent; }
  std::int64_t bodySize() const { return m_bodySize.value_or(0); }
  // Once Done, when the service refused the request (401) for the Authorization header it carried and
  // nothing has stopped it: Renewed with the request to make again as a new exchange, its header
  // renewed by the context; UnderWay while another request's renewal is (the driver asks again once it
  // has ended); otherwise None, and the refusal stands.
  TransportContext::Renewal renewal(HttpRequest& again) const;

 private:
  enum class Stage {
    Start,
    Open,
    Connecting,
    SendHead,
    BodyPiece,
    SendPiece,
    BodyEnd,
    AfterBody,
    AwaitHead,
    HeadRead,
    ReadBody,
    ReadEnd,
    AfterRead,
    Finish,
    Failed,
    Done
  };
  enum class Event { Begin, Moved, End };

  // The stages' steps: a wait ends the step; nothing goes on with the stage they have set.
  std::optional<Wait> start();
  std::optional<Wait> open();
  std::optional<Wait> connecting();
  bool sendOut(std::optional<Wait>& wait);
  std::optional<Wait> bodyPiece();
  bool answeredEarly();
  std::optional<Wait> awaitHead();
  std::optional<Wait> headRead();
  std::optional<Wait> readBody();
  bool receive(TransferStage stage, std::optional<Wait>& wait);
  void storeCookies();
  CookieJar& cookies();
  void answerCame(std::size_t bytes);
  void answerAwaited();
  Wait finish();
  bool mayGoAgain() const;
  std::optional<Wait> goAgain();
  void discard();
  std::optional<Wait> waitFor(Wait what, TransferStage stage);
  std::optional<Wait> fail(const TransportFailure& failure);
  std::optional<Wait> fail(CURLcode code, TransferStage stage, std::string detail = {});
  std::optional<Wait> event(WorkMode mode, Event kind, std::int64_t count);
  void moved() { m_waitSince = Clock::now(); }

  TransportContext& m_context;
  ConnectionPool& m_pool;
  HttpRequest m_request;
  TransferEvents* m_events;
  Stage m_stage = Stage::Start;
  Url m_url;
  Connection* m_conn = nullptr;
  std::optional<std::int64_t> m_bodySize;
  std::int64_t m_bodySent = 0;
  std::int64_t m_bodyTaken = 0;
  std::string m_head;  // kept for a second try
  std::string m_out;   // the head, then each piece of the body as it goes out
  std::size_t m_outDone = 0;
  ResponseReader m_reader;
  bool m_reused = false;     // the connection is a kept one
  bool m_wentAgain = false;  // the request has gone out a second time
  bool m_early = false;      // answer bytes came before the request had gone out whole
  std::uint64_t m_answerBytes = 0;
  std::optional<Clock::time_point> m_answerDeadline;
  std::optional<Clock::time_point> m_heldSince;
  bool m_cut = false;
  bool m_atEvent = false;  // an event has just been raised: Pause and Stop are looked at
  bool m_failing = false;  // the request has failed with m_pending, told once a transfer's end is
  TransportFailure m_pending;
  Clock::time_point m_waitSince = Clock::now();
  std::optional<HttpError> m_failure;
  QString m_text;
  std::string m_body;
};

// The text of a successful answer's body, in the charset its Content-Type names (Latin-1 without one).
QString decodeBody(const std::string& body, const std::string& contentType);

}  // namespace diskferry
