// The exchange on the wire is one contract with two drivers: the blocking HttpClient, which the window
// stops and holds through its run control, and the AsyncLane, which the event loop drives and which a
// copy run cuts. Both report their progress as transfer events. Each case below is written once and
// runs over both drivers; only the driver adapters know either API.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>
#include <chrono>
#include <concepts>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <type_traits>

#include "copy/retry_rule.h"
#include "fixtures/raw_server.h"
#include "http/async_lane.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "http/transport_context.h"
#include "http/transport_failure.h"
#include "shell/run_control.h"
#include "support/closed_port.h"

namespace diskferry {
namespace {

using test::RawReply;
using test::RawServer;
using test::TestCa;
using test::TlsIdentity;

// One request as a case states it.
struct Request {
  std::string method = "GET";
  std::string url;
  QIODevice* body = nullptr;  // for a PUT; nullptr sends an empty body
  AnswerBody answerBody{};
  HeaderList headers{};
};

// A point of a transfer: the bytes of the request's body sent (Write) or of the answer's body taken
// (Read, a chunked body's size lines included) have reached count.
struct ProgressPoint {
  WorkMode mode;
  std::int64_t count;
};

// What the user does during a request: Stop once a point is reached, or Pause there for a while.
struct UserMoves {
  std::optional<ProgressPoint> stopAt{};
  std::optional<ProgressPoint> pauseAt{};
  int pauseMs = 0;
};

// How a request ended, whichever driver carried it.
struct Outcome {
  std::optional<HttpError> error;
  std::string body;
  std::vector<std::int64_t> written;  // the progress counts seen while the request's body went out
  std::vector<std::int64_t> read;     // and while the answer's body came in
  bool released = false;              // a Pause was begun and released before the request ended
  bool endTold = false;               // the last transfer event was a transfer's end

  // The failure text, or "body:" and the body.
  std::string text() const { return error ? std::string(error->what()) : "body:" + body; }
};

// A long text shortened for a failure message.
std::string shown(const std::string& text) {
  if (text.size() <= 80) return text;
  return text.substr(0, 60) + "... (" + std::to_string(text.size()) + " bytes)";
}

void expectText(const Outcome& outcome, const std::string& expected, const std::string& name) {
  const std::string text = outcome.text();
  if (!expected.empty() && expected.back() == '*') {
    EXPECT_THAT(text, testing::StartsWith(expected.substr(0, expected.size() - 1))) << name;
    return;
  }
  EXPECT_TRUE(text == expected) << name << ": got \"" << shown(text) << "\", expected \"" << shown(expected) << "\"";
}

// The part both adapters share: records the progress of the request's bodies and carries out the
// user's moves when their point is reached. Pause is the run control's, and lasts pauseMs, counted by
// the thread's event loop.
class Progress : public TransferEvents {
 public:
  explicit Progress(RunControl& control) : m_control(control) {
    m_release.setSingleShot(true);
    QObject::connect(&m_release, &QTimer::timeout, [this] {
      m_control.setPaused(false);
      if (m_outcome) m_outcome->released = true;
    });
  }

  void begin(Outcome& outcome, UserMoves moves) {
    m_outcome = &outcome;
    m_moves = std::move(moves);
    m_stopped = false;
    m_pauseBegun = false;
  }
  void end() {
    m_outcome = nullptr;
    m_release.stop();
    m_control.setPaused(false);
  }

  // What the driver does for the user's Stop.
  std::function<void()> stop;

 private:
  void workBegin(WorkMode, std::int64_t) override {
    if (m_outcome) m_outcome->endTold = false;
  }
  void work(WorkMode mode, std::int64_t count) override {
    if (!m_outcome) return;
    m_outcome->endTold = false;
    (mode == WorkMode::Write ? m_outcome->written : m_outcome->read).push_back(count);
    if (m_moves.pauseAt && !m_pauseBegun && due(*m_moves.pauseAt, mode, count)) {
      m_pauseBegun = true;
      m_control.setPaused(true);
      m_release.start(m_moves.pauseMs);
    }
    if (m_moves.stopAt && !m_stopped && due(*m_moves.stopAt, mode, count)) {
      m_stopped = true;
      stop();
    }
  }
  void workEnd(WorkMode) override {
    if (m_outcome) m_outcome->endTold = true;
  }

  static bool due(const ProgressPoint& point, WorkMode mode, std::int64_t count) {
    return point.mode == mode && count >= point.count;
  }

  RunControl& m_control;
  Outcome* m_outcome = nullptr;
  UserMoves m_moves;
  bool m_stopped = false;
  bool m_pauseBegun = false;
  QTimer m_release;
};

// The blocking client, as the window drives it: Stop and Pause are its run control's, set from inside
// a transfer event; a Stop holds until the next command begins, which clears it.
class BlockingDriver {
 public:
  BlockingDriver() {
    m_http.setEvents(&m_progress);
    m_progress.stop = [this] { m_http.runControl().stop(); };
  }

  void setReadTimeout(int milliseconds) { m_http.setReadTimeout(milliseconds); }
  void setCaFile(const QString& path) { m_http.setCaFile(path); }
  TransportContext& context() { return m_http.context(); }

  // The client's disconnect while no request is in flight.
  void stop() { m_http.disconnect(); }

  Outcome perform(const Request& exchange, UserMoves moves = {}) {
    Outcome outcome;
    m_http.runControl().clearStop();
    m_progress.begin(outcome, std::move(moves));
    m_http.clearCustomHeaders();
    for (const auto& [name, value] : exchange.headers) m_http.addCustomHeader(name, value);
    try {
      const QString body = exchange.method == "PUT" ? m_http.put(exchange.url, exchange.body, exchange.answerBody)
                                                    : m_http.get(exchange.url, exchange.answerBody);
      outcome.body = body.toStdString();
    } catch (const HttpError& e) {
      outcome.error = e;
    }
    m_progress.end();
    return outcome;
  }

 private:
  HttpClient m_http;
  Progress m_progress{m_http.runControl()};
};

// The lane, as a copy run drives it: the event loop runs until the request is done; Stop is cut() as
// soon as the lane reports the point, Pause the run control of the context the lane works in.
class LaneDriver {
 public:
  LaneDriver() {
    m_context.control = &m_control;
    m_engine.controlChanged();
    m_lane.setEvents(&m_progress);
    m_progress.stop = [this] { m_lane.cut(); };
  }

  void setReadTimeout(int milliseconds) { m_context.readTimeoutMs = milliseconds; }
  void setCaFile(const QString& path) { m_context.setCaFile(path); }
  TransportContext& context() { return m_context; }

  // The user's Stop while no request is in flight.
  void stop() { m_lane.cut(); }

  Outcome perform(const Request& exchange, UserMoves moves = {}) {
    Outcome outcome;
    m_progress.begin(outcome, std::move(moves));
    // Shared with done, which would outlive this call on a lane that never ends its request.
    struct Waiting {
      std::optional<RequestAnswer> answer;
      QEventLoop* loop = nullptr;
    };
    auto waiting = std::make_shared<Waiting>();
    QEventLoop loop;
    waiting->loop = &loop;
    m_lane.start(HttpRequest{exchange.method, exchange.url, exchange.headers, exchange.body, exchange.answerBody},
                 [waiting](RequestAnswer answer) {
                   waiting->answer = std::move(answer);
                   if (waiting->loop) waiting->loop->quit();
                 });
    if (!waiting->answer) {
      QTimer bound;
      bound.setSingleShot(true);
      QObject::connect(&bound, &QTimer::timeout, &loop, &QEventLoop::quit);
      bound.start(kBound);
      loop.exec();
    }
    waiting->loop = nullptr;
    m_progress.end();
    if (!waiting->answer) {
      ADD_FAILURE() << "the lane's request to " << exchange.url << " did not end within " << kBound << " ms";
      m_lane.cut();
      outcome.error = HttpError("(no answer)");
      return outcome;
    }
    if (waiting->answer->error)
      outcome.error = waiting->answer->error;
    else
      outcome.body = waiting->answer->text.toStdString();
    return outcome;
  }

 private:
  // Far beyond the longest case (a Pause of a second, a service silent for a second and a half).
  static constexpr int kBound = 60000;

  RunControl m_control;
  TransportContext m_context;
  Engine m_engine{m_context};
  Progress m_progress{m_control};
  AsyncLane m_lane{m_engine};
};

template <typename Driver>
constexpr bool isLane = std::is_same_v<Driver, LaneDriver>;

// A case's expectation: the same for both drivers or, where they behave differently today, one for each.
template <typename T>
struct PerDriver {
  PerDriver() = default;
  template <std::convertible_to<T> U>
  PerDriver(U&& both) : blocking(both), lane(std::forward<U>(both)) {}
  PerDriver(T blocking, T lane) : blocking(std::move(blocking)), lane(std::move(lane)) {}

  T blocking{};
  T lane{};
};

template <typename Driver, typename T>
const T& expectedOf(const PerDriver<T>& expected) {
  return isLane<Driver> ? expected.lane : expected.blocking;
}

struct DriverNames {
  template <typename Driver>
  static std::string GetName(int) {
    return isLane<Driver> ? "LaneDriver" : "BlockingDriver";
  }
};

template <typename Driver>
class TransportContract : public testing::Test {};

using Drivers = testing::Types<BlockingDriver, LaneDriver>;
TYPED_TEST_SUITE(TransportContract, Drivers, DriverNames);


// Waits until a close by the service listening on port has reached this side: a connection to it is
// in CLOSE_WAIT here. A request made after that finds its kept connection closed instead of racing
// the close.
bool serviceCloseArrived(int port) {
  char remotePort[8];
  std::snprintf(remotePort, sizeof remotePort, ":%04X", port);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state;
      fields >> slot >> local >> remote >> state;
      if (remote.ends_with(remotePort) && state == "08") return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// The connections the server has accepted, once it has accepted at least expected of them: its
// accepts may lag behind a client that connected, wrote and was stopped before any answer.
int acceptedConnections(const RawServer& server, int expected) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (server.connections() < expected && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return server.connections();
}

std::unique_ptr<QBuffer> bodyOf(QByteArray& content) {
  auto file = std::make_unique<QBuffer>(&content);
  file->open(QIODevice::ReadOnly);
  return file;
}

const std::string kCreated = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
const std::string kOk = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";

// The same bytes go out for the same requests, the custom header list, the body and the cookie of an
// earlier answer included.
TYPED_TEST(TransportContract, TheRequestsGoOutByteForByte) {
  RawServer server;
  TypeParam driver;
  server.reply("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 0\r\n\r\n");
  server.reply(kCreated);
  QByteArray content("hello");
  const auto file = bodyOf(content);
  expectText(driver.perform({"GET", server.base() + "/p?q", nullptr, {}, {{"accept", "*/*"}, {"X-Later", "1"}}}),
             "body:", "GET");
  expectText(driver.perform({"PUT", server.base() + "/u", file.get(), {}, {{"Authorization", "OAuth t"}}}),
             "body:", "PUT");
  const std::string host = "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n";
  const std::string agent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  const std::string accept = "ccept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
  EXPECT_THAT(server.requests(),
              testing::ElementsAre("GET /p?q HTTP/1.1\r\na" + accept + "X-Later: 1\r\n" + host + agent + "\r\n",
                                   "PUT /u HTTP/1.1\r\nContent-Length: 5\r\nAuthorization: OAuth t\r\n" + host + "A" +
                                       accept + agent + "Cookie: sid=abc\r\n\r\nhello"));
  EXPECT_EQ(server.connections(), 1);
}

// How the answer's body is framed; the progress counts are those of each piece of a body.
TYPED_TEST(TransportContract, EachFramingGivesTheWholeBody) {
  const std::string big(200000, 'z');
  const struct {
    const char* name;
    const char* method;
    int bodySize;
    RawReply reply;
    std::string outcome;
    std::vector<std::int64_t> written;
    std::int64_t readTo;  // the last count of the answer's body, 0 when it moved none
  } cases[] = {
      {"sized body",
       "GET",
       0,
       RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n" + std::string(1200, 'x')},
       "body:" + std::string(1200, 'x'),
       {},
       1200},
      {"chunked body with an extension, its size lines counted",
       "GET",
       0,
       RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n4;ext=1\r\n abc\r\n0\r\n\r\n"},
       "body:hello abc",
       {},
       30},
      {"no body", "GET", 0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}, "body:", {}, 0},
      {"no content", "GET", 0, RawReply{"HTTP/1.1 204 No Content\r\n\r\n"}, "body:", {}, 0},
      {"interim answer skipped",
       "GET",
       0,
       RawReply{"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"},
       "body:ok",
       {},
       2},
      {"empty PUT", "PUT", 0, RawReply{kCreated}, "body:", {}, 0},
      {"PUT of 100000 bytes",
       "PUT",
       100000,
       RawReply{"HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok"},
       "body:ok",
       {32768, 65536, 98304, 100000},
       2},
      {"body until close",
       "GET",
       0,
       RawReply{"HTTP/1.1 200 OK\r\n\r\nuntil the end", {}, 0, true},
       "body:until the end",
       {},
       13},
      {"large body until close",
       "GET",
       0,
       RawReply{"HTTP/1.1 200 OK\r\n\r\n" + big, {}, 0, true},
       "body:" + big,
       {},
       200000},
  };
  for (const auto& c : cases) {
    RawServer server;
    TypeParam driver;
    server.reply(c.reply);
    QByteArray content(c.bodySize, 'b');
    const auto file = bodyOf(content);
    const Outcome outcome = driver.perform({c.method, server.base() + "/", c.bodySize ? file.get() : nullptr});
    expectText(outcome, c.outcome, c.name);
    EXPECT_EQ(outcome.written, c.written) << c.name;
    EXPECT_EQ(outcome.read.empty() ? 0 : outcome.read.back(), c.readTo) << c.name;
    // A body moves in pieces of at most 32 KiB, each one counted.
    std::int64_t last = 0;
    for (const std::int64_t count : outcome.read) {
      EXPECT_GT(count, last) << c.name;
      EXPECT_LE(count - last, 32768) << c.name;
      last = count;
    }
    if (c.bodySize) {
      ASSERT_EQ(server.requests().size(), 1u) << c.name;
      EXPECT_THAT(server.requests()[0], testing::EndsWith("\r\n\r\n" + content.toStdString())) << c.name;
    }
  }
}

TYPED_TEST(TransportContract, EachFailureHasItsText) {
  QTemporaryDir dir;
  TestCa ca;
  const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
  ca.write(caFile.toStdString());
  TestCa stranger;
  TlsIdentity old = ca.issue("DNS:localhost");
  old.maxVersion = TLS1_1_VERSION;

  const auto plain = [](RawReply reply) {
    return [reply] {
      auto s = std::make_unique<RawServer>();
      s->reply(reply);
      return s;
    };
  };
  const auto tls = [](TlsIdentity identity) {
    return [identity] { return std::make_unique<RawServer>(std::make_unique<TlsIdentity>(identity)); };
  };
  const auto none = std::optional<std::int64_t>();
  const struct {
    const char* name;
    std::function<std::unique_ptr<RawServer>()> server;  // nullptr: a port nobody listens on
    std::string host;
    int readTimeout;
    std::string outcome;  // the failure text (a prefix when it ends with "*"), or "body:" and the body
    // The last count reported for the answer's body, none when no piece of it was.
    PerDriver<std::optional<std::int64_t>> readTo = {};
  } cases[] = {
      {"refused port", nullptr, "127.0.0.1", 30000, "Socket Error # 111\r\nConnection refused"},
      {"closed before the answer", plain(RawReply{"", {}, 0, true}), "127.0.0.1", 30000,
       "Connection Closed Gracefully."},
      {"chunked body cut",
       plain(RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", {}, 0, true}), "127.0.0.1",
       30000, "Connection Closed Gracefully.", 6},
      // A body of announced length cut short by the service's close is a cut body, as a chunked one is.
      {"sized body cut by a close", plain(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", {}, 0, true}),
       "127.0.0.1", 30000, "Connection Closed Gracefully.", 3},
      {"silent service", plain(RawReply{"HTTP/1.1 200 OK\r\n\r\n", {}, 1500}), "127.0.0.1", 300, "Read timed out."},
      {"silent inside the body", plain(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", {{1500, "def"}}}),
       "127.0.0.1", 300, "Read timed out.", 3},
      {"untrusted certificate", tls(stranger.issue("DNS:localhost")), "localhost", 30000,
       "Error connecting with SSL.\r\nSSL certificate problem: unable to get local issuer certificate"},
      {"wrong host name", tls(ca.issue("DNS:elsewhere.test")), "localhost", 30000,
       "Error connecting with SSL.\r\nSSL: no alternative certificate subject name matches target host name "
       "'localhost'"},
      {"TLS 1.1 only", tls(old), "localhost", 30000, "Error connecting with SSL.\r\n*"},
      {"redirect not followed",
       plain(RawReply{"HTTP/1.1 302 Found\r\nLocation: /elsewhere\r\nContent-Length: 0\r\n\r\n"}), "127.0.0.1", 30000,
       "HTTP/1.1 302 Found"},
      {"refused by the service", plain(RawReply{"HTTP/1.1 401 Unauthorized\r\nContent-Length: 3\r\n\r\nno!"}),
       "127.0.0.1", 30000, "HTTP/1.1 401 Unauthorized", 3},
      {"not an HTTP answer", plain(RawReply{"SSH-2.0-OpenSSH_9.2\r\n", {}, 0, true}), "127.0.0.1", 30000,
       "Invalid status line: SSH-2.0-OpenSSH_9.2"},
      {"a head without end", plain(RawReply{"HTTP/1.1 200 OK\r\n" + std::string(300 * 1024, 'h'), {}, 0, true}),
       "127.0.0.1", 30000, "The answer's header is too large."},
      // A piece that fails the answer is not reported as taken.
      {"invalid chunk", plain(RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n-1\r\n"}), "127.0.0.1",
       30000, "Invalid chunk in the answer's body."},
      {"conflicting lengths", plain(RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\nok"}),
       "127.0.0.1", 30000, "The answer gives conflicting Content-Length values."},
  };
  for (const auto& c : cases) {
    std::unique_ptr<RawServer> server = c.server ? c.server() : nullptr;
    const std::string base = server ? server->base(c.host) : "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort());
    TypeParam driver;
    driver.setCaFile(caFile);
    driver.setReadTimeout(c.readTimeout);
    const Outcome outcome = driver.perform({"GET", base + "/x"});
    expectText(outcome, c.outcome, c.name);
    EXPECT_EQ(outcome.read.empty() ? none : outcome.read.back(), expectedOf<TypeParam>(c.readTo)) << c.name;
    // Nothing retried, no redirect followed.
    if (server) {
      EXPECT_LE(server->requests().size(), 1u) << c.name;
    }
  }
}

// A read time-out tells an answer that never came after the whole request (an upload the service may
// still be processing) from one that stalled once begun, and from a body the service stopped taking.
TYPED_TEST(TransportContract, AReadTimeOutTellsWhetherTheWholeRequestWentOutUnanswered) {
  const struct {
    const char* name;
    RawReply reply;
    qsizetype bodySize;
    bool overdue;
    std::string text;  // a prefix when it ends with "*"
  } cases[] = {
      {"nothing after the body", RawReply{kCreated, {}, 1500}, 100000, true, "Read timed out."},
      {"a head begun", RawReply{"HTTP/1.1 201 Created\r\n", {{1500, "Content-Length: 0\r\n\r\n"}}}, 100000, true,
       "Read timed out."},
      {"a body begun", RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab", {{1500, "cd"}}}, 100000, false,
       "Read timed out."},
      {"the body not taken", RawReply{kCreated, {}, 1500, false, 0}, 64 << 20, false, "Socket Error # 110*"},
  };
  for (const auto& c : cases) {
    RawServer server;
    server.reply(c.reply);
    TypeParam driver;
    driver.setReadTimeout(300);
    QByteArray content(c.bodySize, 'b');
    const auto file = bodyOf(content);
    const Outcome outcome = driver.perform({"PUT", server.base() + "/", file.get()});
    ASSERT_TRUE(outcome.error) << c.name << ": no failure";
    EXPECT_EQ(answerOverdue(outcome.error->failure()), c.overdue) << c.name;
    expectText(outcome, c.text, c.name);
  }
}

// What the caller keeps of an answer is bounded; what it drops is read through and never held.
TYPED_TEST(TransportContract, TheBodyIsKeptUpToItsLimitAndDroppedWhenAsked) {
  const std::string big(1024 * 1024 + 1, 'b');
  std::string chunked;
  for (std::size_t i = 0; i < 64; ++i) chunked += "8000\r\n" + std::string(0x8000, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  const struct {
    const char* name;
    std::string answer;
    AnswerBody answerBody;
    std::string outcome;
    int connections;  // after a second request
  } cases[] = {
      {"a kept body beyond 1 MiB fails",
       "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       {},
       "The answer's body is larger than the 1 MiB this request takes.",
       2},
      {"a chunked body beyond its limit fails", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       AnswerBody::upTo(64 * 1024), "The answer's body is larger than the 64 KiB this request takes.", 2},
      {"a body of exactly the limit is kept",
       "HTTP/1.1 200 OK\r\nContent-Length: 1048576\r\n\r\n" + std::string(1024 * 1024, 'k'),
       {},
       "body:" + std::string(1024 * 1024, 'k'),
       1},
      {"a dropped body is read through", "HTTP/1.1 201 Created\r\nTransfer-Encoding: chunked\r\n\r\n" + chunked,
       AnswerBody::dropped(), "body:", 1},
      {"a refused answer's body is read through and dropped",
       "HTTP/1.1 507 Insufficient Storage\r\nContent-Length: " + std::to_string(big.size()) + "\r\n\r\n" + big,
       {},
       "HTTP/1.1 507 Insufficient Storage",
       1},
  };
  for (const auto& c : cases) {
    RawServer server;
    TypeParam driver;
    server.reply(c.answer);
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nz");
    expectText(driver.perform({"GET", server.base() + "/", nullptr, c.answerBody}), c.outcome, c.name);
    expectText(driver.perform({"GET", server.base() + "/"}), "body:z", c.name);
    EXPECT_EQ(server.connections(), c.connections) << c.name;
  }
}

// Pause holds the transfer as long as the user wants: no read time-out runs meanwhile, and the
// request goes on where it stood.
TYPED_TEST(TransportContract, APauseOutlastsTheReadTimeOut) {
  constexpr qsizetype kLarge = 4 << 20;
  const std::string large(kLarge, 'l');
  const std::string small(100000, 's');
  const auto sized = [](const std::string& body) {
    return "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  const struct {
    const char* name;
    const char* method;
    qsizetype bodySize;  // of the request
    RawReply reply;
    ProgressPoint pauseAt;
    std::string outcome;
    bool released;  // the request ended after the Pause was released
  } cases[] = {
      {"while sending", "PUT", kLarge, RawReply{kCreated}, {WorkMode::Write, 1 << 20}, "body:", true},
      {"while receiving", "GET", 0, RawReply{sized(large)}, {WorkMode::Read, 1 << 20}, "body:" + large, true},
      // Held inside the event of the last piece: the wait for the answer, and its read time-out, begin
      // once the pause is lifted.
      {"at the last piece sent, the answer later than the read time-out",
       "PUT",
       100000,
       RawReply{kCreated, {}, 700},
       {WorkMode::Write, 100000},
       "body:",
       true},
      {"at the last piece of the answer",
       "GET",
       0,
       RawReply{sized(small)},
       {WorkMode::Read, 100000},
       "body:" + small,
       true},
  };
  for (const auto& c : cases) {
    RawServer server;
    server.reply(c.reply);
    TypeParam driver;
    driver.setReadTimeout(300);
    QByteArray content(c.bodySize, 'p');
    const auto file = bodyOf(content);
    const Outcome outcome = driver.perform({c.method, server.base() + "/", file.get(), AnswerBody::upTo(kLarge)},
                                           UserMoves{{}, c.pauseAt, 1000});
    expectText(outcome, c.outcome, c.name);
    EXPECT_EQ(outcome.released, c.released) << c.name;
  }
}

// What Stop does depends on where the transfer stands; pressed while the request is held by Pause, it
// cuts it there and then, without waiting for the pause to be lifted.
TYPED_TEST(TransportContract, StopCutsAsTheTransferStandsAt) {
  const std::string half(600, 'a');
  const struct {
    const char* name;
    const char* method;
    RawReply reply;
    ProgressPoint stopAt;
    std::string outcome;
    bool paused = false;  // Pause was pressed at the same point, and is lifted only after 5 s
  } cases[] = {
      {"while sending and paused", "PUT", RawReply{kCreated}, {WorkMode::Write, 32768}, "Connection Closed Gracefully.",
       true},
      {"while receiving and paused",
       "GET",
       RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n" + half, {{300, half}}},
       {WorkMode::Read, 600},
       "body:" + half,
       true},
      {"while sending", "PUT", RawReply{kCreated}, {WorkMode::Write, 32768}, "Connection Closed Gracefully."},
      {"after the last piece sent",
       "PUT",
       RawReply{kCreated},
       {WorkMode::Write, 100000},
       "Connection Closed Gracefully."},
      {"sized body: the part received is the body",
       "GET",
       RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n" + half, {{300, half}}},
       {WorkMode::Read, 600},
       "body:" + half},
      {"body complete before the Stop",
       "GET",
       RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 600\r\n\r\n" + half},
       {WorkMode::Read, 600},
       "body:" + half},
      {"chunked body fails",
       "GET",
       RawReply{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n", {{300, "0\r\n\r\n"}}},
       {WorkMode::Read, 8},
       "Connection Closed Gracefully."},
  };
  for (const auto& c : cases) {
    RawServer server;
    server.reply(c.reply);
    TypeParam driver;
    QByteArray content(100000, 'b');
    const auto file = bodyOf(content);
    const Outcome outcome = driver.perform({c.method, server.base() + "/", file.get()},
                                           UserMoves{c.stopAt, c.paused ? std::optional(c.stopAt) : std::nullopt, 5000});
    expectText(outcome, c.outcome, c.name);
    EXPECT_FALSE(outcome.released) << c.name << ": the Stop waited for the pause to be lifted";
    EXPECT_TRUE(outcome.endTold) << c.name << ": the cut transfer's end was not told";
  }
}

// Which connection carries each request of a sequence, to up to three hosts (servers 0, 1, 2).
TYPED_TEST(TransportContract, KeptConnectionsCarryTheNextRequests) {
  // What happens before a step's request: the service's close of its connection has arrived, or the
  // user pressed Stop while no request was in flight.
  enum class Before { Nothing, ServiceClose, UserStop };
  struct Step {
    int server;
    RawReply reply;
    std::string outcome;
    PerDriver<int> connections;  // the server's, after the step
    const char* method = "GET";
    std::optional<ProgressPoint> stopAt = std::nullopt;
    const char* host = "127.0.0.1";
    Before before = Before::Nothing;
  };
  const std::string close = "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nConnection: close\r\n\r\nb";
  const std::string stopped = "Connection Closed Gracefully.";
  const struct {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"kept for the same host unless the answer says close",
       {{0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na"}, "body:a", 1},
        {0, RawReply{close}, "body:b", 1},
        {0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nc"}, "body:c", 2},
        {0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nd"}, "body:d", 3, "GET", {}, "localhost"}}},
      {"closed by the service while idle: not used again",
       {{0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\na", {}, 0, true}, "body:a", 1},
        {0,
         RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nb"},
         "body:b",
         2,
         "GET",
         {},
         "127.0.0.1",
         Before::ServiceClose}}},
      // The bytes after the answer would otherwise be read as the next answer.
      {"conflicting lengths discard the connection",
       {{0,
         RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 40\r\n\r\n"
                  "okHTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nforged"},
         "The answer gives conflicting Content-Length values.", 1},
        {0, RawReply{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nreal"}, "body:real", 2}}},
      // The API host's and an upload host's; a third host closes the one that waited longest.
      {"one kept per host for two hosts",
       {{0, RawReply{kOk}, "body:ok", 1},
        {1, RawReply{kOk}, "body:ok", 1},
        {0, RawReply{kOk}, "body:ok", 1},
        {1, RawReply{kOk}, "body:ok", 1},
        {0, RawReply{kOk}, "body:ok", 1},
        {2, RawReply{kOk}, "body:ok", 1},
        {1, RawReply{kOk}, "body:ok", 2},
        {0, RawReply{kOk}, "body:ok", 2}}},
      // The other host's kept connection carries the next request.
      {"Stop cuts only the connection of the request in progress",
       {{0, RawReply{kOk}, "body:ok", 1},
        {1, RawReply{kCreated}, stopped, 1, "PUT", ProgressPoint{WorkMode::Write, 32768}},
        {0, RawReply{kOk}, "body:ok", 1},
        {1, RawReply{kCreated}, "body:", 2, "PUT"}}},
      // Differs today: outside a request the client's Stop closes every kept connection, while the Stop of
      // an idle lane does nothing.
      {"Stop while no request is in flight",
       {{0, RawReply{kOk}, "body:ok", 1},
        {0, RawReply{kOk}, "body:ok", {2, 1}, "GET", {}, "127.0.0.1", Before::UserStop}}},
  };
  for (const auto& c : cases) {
    RawServer servers[3];
    TypeParam driver;
    QByteArray content(100000, 'u');
    const auto file = bodyOf(content);
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      const std::string name = std::string(c.name) + ", step " + std::to_string(i + 1);
      RawServer& server = servers[step.server];
      server.reply(step.reply);
      if (step.before == Before::ServiceClose) {
        ASSERT_TRUE(serviceCloseArrived(server.port())) << name;
      }
      if (step.before == Before::UserStop) driver.stop();
      expectText(driver.perform({step.method, server.base(step.host) + "/", file.get()}, UserMoves{step.stopAt}),
                 step.outcome, name);
      const int connections = expectedOf<TypeParam>(step.connections);
      EXPECT_EQ(acceptedConnections(server, connections), connections) << name;
    }
  }
}

// A kept connection that the service closes as the next request goes out (its keep-alive time ran out)
// gives no byte of an answer: the request goes out again, once, on a new connection, and its observer
// sees its body once. A new connection, or one that gave part of an answer, fails as before. Bytes that
// come on a kept connection while it is idle end it before it is used again.
TYPED_TEST(TransportContract, AKeptConnectionClosedAsTheRequestWentOutCarriesItOnceMore) {
  const RawReply unanswered{"", {}, 0, true};  // the request is read, the connection closed with no byte
  const RawReply partial{"HTTP/1.1 200 OK\r\n", {}, 0, true};
  const RawReply stray{kOk, {{30, kCreated}}};  // a second answer follows the first while idle
  const struct {
    const char* name;
    const char* method;
    std::vector<RawReply> replies;  // the first request's answer, then the second request's tries
    int idleMs;                     // between the two requests
    std::string outcome;            // of the second request
    int connections;
  } cases[] = {
      {"closed unanswered: sent again on a new connection",
       "GET",
       {RawReply{kOk}, unanswered, RawReply{kOk}},
       0,
       "body:ok",
       2},
      {"a PUT sent again, its body told once",
       "PUT",
       {RawReply{kCreated}, unanswered, RawReply{kCreated}},
       0,
       "body:",
       2},
      {"sent again once only", "GET", {RawReply{kOk}, unanswered, unanswered}, 0, "Connection Closed Gracefully.", 2},
      {"part of an answer came: not sent again",
       "GET",
       {RawReply{kOk}, partial, RawReply{kOk}},
       0,
       "Connection Closed Gracefully.",
       1},
      {"a stray answer while idle ends the connection", "GET", {stray, RawReply{kOk}}, 300, "body:ok", 2},
  };
  for (const auto& c : cases) {
    RawServer server;
    for (const RawReply& reply : c.replies) server.reply(reply);
    TypeParam driver;
    QByteArray content(100000, 'u');
    const auto file = bodyOf(content);
    expectText(driver.perform({c.method, server.base() + "/", file.get()}),
               c.method == std::string("GET") ? "body:ok" : "body:", c.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.idleMs));
    const Outcome second = driver.perform({c.method, server.base() + "/", file.get()});
    expectText(second, c.outcome, c.name);
    if (c.method == std::string("PUT")) {
      EXPECT_EQ(second.written, (std::vector<std::int64_t>{32768, 65536, 98304, 100000})) << c.name;
    }
    EXPECT_EQ(acceptedConnections(server, c.connections), c.connections) << c.name;
  }
  // A request on a new connection that the service closes unanswered is not sent again.
  RawServer server;
  server.reply(unanswered);
  server.reply(RawReply{kOk});
  TypeParam driver;
  expectText(driver.perform({"GET", server.base() + "/"}), "Connection Closed Gracefully.", "a new connection");
  EXPECT_EQ(server.requests().size(), 1u);
}

// The service answers while the request's body still goes out (it stopped reading it): an error answer
// is the request's answer, the rest of the body unsent; a 2xx answer is not believed, as the service
// cannot have taken the request whole. Neither leaves the connection kept.
TYPED_TEST(TransportContract, AnAnswerBeforeTheRequestHasGoneOutWhole) {
  constexpr qsizetype kLarge = 16 << 20;
  const struct {
    const char* name;
    std::string answer;
    std::string outcome;
    bool retryable;
  } cases[] = {
      {"a 2xx answer is not believed", kCreated, "The service answered before the whole request had gone out.", true},
      {"an error answer is the request's answer", "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 5\r\n\r\nlarge",
       "HTTP/1.1 413 Payload Too Large", false},
  };
  for (const auto& c : cases) {
    RawServer server;
    server.reply(RawReply{c.answer, {}, 0, false, 0});
    server.reply(RawReply{kOk});
    TypeParam driver;
    QByteArray content(kLarge, 'e');
    const auto file = bodyOf(content);
    const Outcome outcome = driver.perform({"PUT", server.base() + "/", file.get()});
    expectText(outcome, c.outcome, c.name);
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(worthRetrying(*outcome.error), c.retryable) << c.name;
    EXPECT_TRUE(outcome.written.empty() || outcome.written.back() < kLarge) << c.name << ": the rest stays unsent";
    expectText(driver.perform({"GET", server.base() + "/"}), "body:ok", c.name);
    EXPECT_EQ(acceptedConnections(server, 2), 2) << c.name;
  }
}

// A connection let go while the service has not yet read all of a request on it ends with a close that
// the service reads to the end, never with a reset: a reset makes the service drop what it had not
// read, an upload whose answer was taken from a stray one included.
TYPED_TEST(TransportContract, AConnectionLetGoEndsWithACloseTheServiceReadsToTheEnd) {
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t length = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &length);
  std::string ended;
  std::thread service([listener, &ended] {
    const int fd = ::accept(listener, nullptr, nullptr);
    std::string head;
    char c;
    while (!head.ends_with("\r\n\r\n") && ::read(fd, &c, 1) == 1) head += c;
    // A 2xx at once, and more bytes than the client reads in one go, before the body is read.
    const std::string answer = kCreated + std::string(64 * 1024, 'x');
    for (std::size_t sent = 0; sent < answer.size();) {
      const long n = ::write(fd, answer.data() + sent, answer.size() - sent);
      if (n <= 0) break;
      sent += std::size_t(n);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    char buffer[64 * 1024];
    for (;;) {
      const long n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) continue;
      ended = n == 0 ? "closed" : std::strerror(errno);
      break;
    }
    ::close(fd);
  });
  {
    TypeParam driver;
    QByteArray content(4 << 20, 'u');
    const auto file = bodyOf(content);
    expectText(driver.perform({"PUT", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/", file.get()}),
               "The service answered before the whole request had gone out.", "an early 2xx");
    service.join();
  }
  ::close(listener);
  EXPECT_EQ(ended, "closed");
}

// A connection let go is read for the service's close a second at most, however much the service goes
// on sending: a service that never stops holds no one.
TYPED_TEST(TransportContract, AConnectionLetGoIsReadNoLongerThanItsDeadline) {
  QTemporaryDir dir;
  TestCa ca;
  const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
  ca.write(caFile.toStdString());
  RawServer server(std::make_unique<TlsIdentity>(ca.issue("IP:127.0.0.1")));
  RawReply flood{"HTTP/1.1 503 Service Unavailable\r\nConnection: close\r\nContent-Length: 0\r\n\r\n"};
  flood.flood = true;
  server.reply(flood);
  const auto began = std::chrono::steady_clock::now();
  {
    TypeParam driver;
    driver.setCaFile(caFile);
    expectText(driver.perform({"GET", server.base() + "/"}), "HTTP/1.1 503 Service Unavailable",
               "an answer with Connection: close");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(4)) << "the drain outlived its deadline";
}

// A kept TLS connection that the service resets (while it lies idle, or as the next request goes out)
// fails libcurl's own receive on it; letting it go afterwards must leave its TLS to libcurl, and the
// request goes out on a new connection. Writing a goodbye with libcurl's TLS object behind its back
// crashed here.
TYPED_TEST(TransportContract, AKeptTlsConnectionTheServiceResetIsLetGoAndTheRequestGoesOn) {
  QTemporaryDir dir;
  TestCa ca;
  const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
  ca.write(caFile.toStdString());
  RawReply answeredThenReset{kOk};
  answeredThenReset.resetAfterMs = 20;
  RawReply resetUnanswered;
  resetUnanswered.resetAfterMs = 0;
  const struct {
    const char* name;
    std::vector<RawReply> replies;
    int idleMs;  // between the two requests
  } cases[] = {
      {"reset while idle", {answeredThenReset, RawReply{kOk}}, 200},
      {"reset as the request went out", {RawReply{kOk}, resetUnanswered, RawReply{kOk}}, 0},
      {"reset at once after the answer", {answeredThenReset, RawReply{kOk}}, 0},
  };
  for (const auto& c : cases) {
    RawServer server(std::make_unique<TlsIdentity>(ca.issue("IP:127.0.0.1")));
    for (const RawReply& reply : c.replies) server.reply(reply);
    TypeParam driver;
    driver.setCaFile(caFile);
    expectText(driver.perform({"GET", server.base() + "/"}), "body:ok", c.name);
    std::this_thread::sleep_for(std::chrono::milliseconds(c.idleMs));
    expectText(driver.perform({"GET", server.base() + "/"}), "body:ok", c.name);
    EXPECT_EQ(acceptedConnections(server, 2), 2) << c.name;
  }
}

// Each wait is shorter than the read time-out, but the answer trickles: the whole of it, head and
// body, must come within four read time-outs of the request.
TYPED_TEST(TransportContract, ATrickledAnswerEndsAtItsDeadline) {
  const auto trickled = [](const std::string& first, const std::string& rest) {
    std::vector<std::pair<int, std::string>> later;
    for (const char c : rest) later.emplace_back(100, std::string(1, c));
    return RawReply{first, later};
  };
  // A byte every 100 ms, 300 ms allowed for each wait: the answer's 1.2 s end before it does.
  const struct {
    const char* name;
    RawReply reply;
    bool overdue;
  } cases[] = {
      {"the head", trickled("HTTP/1.1 200 OK\r\nContent-", "Length: 2\r\n\r\nok"), true},
      {"the body", trickled("HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n", std::string(20, 'b')), false},
  };
  for (const auto& c : cases) {
    RawServer server;
    server.reply(c.reply);
    TypeParam driver;
    driver.setReadTimeout(300);
    const Outcome outcome = driver.perform({"GET", server.base() + "/"});
    expectText(outcome, "Read timed out.", c.name);
    ASSERT_TRUE(outcome.error) << c.name;
    EXPECT_EQ(answerOverdue(outcome.error->failure()), c.overdue) << c.name;
  }
}

// The Authorization header each request carried, "" for none.
std::vector<std::string> authorizations(const RawServer& server) {
  std::vector<std::string> values;
  for (const std::string& request : server.requests()) {
    const std::string name = "\r\nAuthorization: ";
    const auto at = request.find(name);
    values.push_back(at == std::string::npos
                         ? ""
                         : request.substr(at + name.size(), request.find("\r\n", at + 2) - at - name.size()));
  }
  return values;
}

const std::string kUnauthorized = "HTTP/1.1 401 Unauthorized\r\nContent-Length: 2\r\n\r\n{}";

// A request refused (401) for the Authorization header it carried goes out again, once, with the
// header the context renews, its body whole again; a later request carries the renewal at once.
// Without a renewal (the window installs none), with none to be had, for another status or for a
// request without the header, the refusal stands.
TYPED_TEST(TransportContract, ARefusedAuthorizationIsRenewedOnceAndTheRequestMadeAgain) {
  const HeaderList old = {{"Authorization", "OAuth old"}};
  const struct {
    const char* name;
    bool installed;
    std::optional<std::string> renewal;
    HeaderList headers;
    std::vector<std::string> replies;  // to the request, then to its second try
    std::string outcome;
    int asked;
    std::vector<std::string> carried;  // the Authorization of each try, then of the later request
  } cases[] = {
      {"none installed",
       false,
       "OAuth new",
       old,
       {kUnauthorized},
       "HTTP/1.1 401 Unauthorized",
       0,
       {"OAuth old", "OAuth old"}},
      {"renewed",
       true,
       "OAuth new",
       old,
       {kUnauthorized, kCreated},
       "body:",
       1,
       {"OAuth old", "OAuth new", "OAuth new"}},
      {"the renewal refused as well",
       true,
       "OAuth new",
       old,
       {kUnauthorized, kUnauthorized},
       "HTTP/1.1 401 Unauthorized",
       1,
       {"OAuth old", "OAuth new", "OAuth new"}},
      {"nothing to renew with",
       true,
       std::nullopt,
       old,
       {kUnauthorized},
       "HTTP/1.1 401 Unauthorized",
       1,
       {"OAuth old", "OAuth old"}},
      {"no Authorization header", true, "OAuth new", {}, {kUnauthorized}, "HTTP/1.1 401 Unauthorized", 0, {"", ""}},
      {"another refusal",
       true,
       "OAuth new",
       old,
       {"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"},
       "HTTP/1.1 403 Forbidden",
       0,
       {"OAuth old", "OAuth old"}},
  };
  for (const auto& c : cases) {
    RawServer server;
    for (const std::string& reply : c.replies) server.reply(reply);
    server.reply(kCreated);
    TypeParam driver;
    int asked = 0;
    if (c.installed)
      driver.context().renewAuthorization = [&](const std::string& refused) {
        EXPECT_EQ(refused, "OAuth old") << c.name;
        ++asked;
        return c.renewal;
      };
    QByteArray content("hello");
    const auto file = bodyOf(content);
    expectText(driver.perform({"PUT", server.base() + "/", file.get(), {}, c.headers}), c.outcome, c.name);
    expectText(driver.perform({"PUT", server.base() + "/", file.get(), {}, c.headers}), "body:", c.name);
    EXPECT_EQ(asked, c.asked) << c.name;
    EXPECT_EQ(authorizations(server), c.carried) << c.name;
    for (const std::string& request : server.requests())
      EXPECT_THAT(request, testing::EndsWith("\r\n\r\nhello")) << c.name;
  }
}

// Until a connection has been made, the context tells how the last connect failed: a run that reaches
// no host yet can say so. Once one has been made, a later failure is an ordinary one.
TYPED_TEST(TransportContract, TheContextTellsWhetherAnyHostWasReached) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/";
  RawServer server;
  server.reply(kOk);
  TypeParam driver;
  EXPECT_FALSE(driver.context().nothingReached());
  driver.perform({"GET", closed});
  ASSERT_TRUE(driver.context().nothingReached());
  EXPECT_TRUE(hostUnreachable(*driver.context().nothingReached()));
  expectText(driver.perform({"GET", server.base() + "/"}), "body:ok", "reached");
  driver.perform({"GET", closed});
  EXPECT_FALSE(driver.context().nothingReached());
}

// Side by side, requests refused with the same header are renewed once. A renewal lets the thread
// handle its events: a lane refused meanwhile waits for it and goes out again with it.
TEST(LaneRenewal, ALaneRefusedWhileAnotherRenewsWaitsForThatRenewal) {
  RawServer server;
  for (const std::string& reply : {kUnauthorized, kUnauthorized, kOk, kOk}) server.reply(reply);
  RunControl control;
  TransportContext context;
  context.control = &control;
  struct Refusals : TransferEvents {
    int read = 0;
    void workBegin(WorkMode, std::int64_t) override {}
    void work(WorkMode, std::int64_t) override {}
    void workEnd(WorkMode mode) override { read += mode == WorkMode::Read ? 1 : 0; }
  } refusals;
  Engine engine(context);
  AsyncLane first(engine);
  AsyncLane second(engine);
  int asked = 0;
  int renewing = 0;
  context.renewAuthorization = [&](const std::string&) -> std::optional<std::string> {
    ++asked;
    if (renewing > 0) return std::nullopt;
    ++renewing;
    // Both refusals have been read and answered before the renewal ends.
    const QDeadlineTimer deadline(20000);
    while (refusals.read < 2 && !deadline.hasExpired())
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QCoreApplication::processEvents();
    --renewing;
    return "OAuth new";
  };
  std::vector<std::string> answers;
  QEventLoop loop;
  for (AsyncLane* lane : {&first, &second}) {
    lane->setEvents(&refusals);
    lane->start(HttpRequest{"GET", server.base() + "/", {{"Authorization", "OAuth old"}}, nullptr, {}},
                [&](RequestAnswer answer) {
                  answers.push_back(answer.error ? answer.error->what() : answer.text.toStdString());
                  if (answers.size() == 2) loop.quit();
                });
  }
  QTimer::singleShot(30000, &loop, &QEventLoop::quit);
  loop.exec();
  EXPECT_EQ(refusals.read, 4);
  EXPECT_EQ(asked, 1);
  EXPECT_THAT(answers, testing::ElementsAre("ok", "ok"));
  EXPECT_THAT(authorizations(server), testing::ElementsAre("OAuth old", "OAuth old", "OAuth new", "OAuth new"));
}

}  // namespace
}  // namespace diskferry
