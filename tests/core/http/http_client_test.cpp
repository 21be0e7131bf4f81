#include "http/http_client.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <functional>

#include "disk/disk_requests.h"
#include "http/transport_context.h"
#include "http/transport_failure.h"
#include "fixtures/raw_server.h"
#include "shell/run_control.h"
#include "support/closed_port.h"

namespace diskferry {
namespace {

using test::RawReply;
using test::RawServer;
using test::TestCa;
using test::TlsIdentity;

const std::string kTail =
    "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
    "Host: 127.0.0.1:%PORT%\r\n"
    "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

std::string withPort(std::string text, int port) {
  for (auto at = text.find("%PORT%"); at != std::string::npos; at = text.find("%PORT%"))
    text.replace(at, 6, std::to_string(port));
  return text;
}

// Records the transfer events as text; runs of work events are kept whole.
class Recorder : public TransferEvents {
 public:
  std::vector<std::string> events;
  std::function<void()> onEvent;

  void workBegin(WorkMode mode, std::int64_t max) override { add(name(mode) + " begin " + std::to_string(max)); }
  void work(WorkMode mode, std::int64_t count) override { add(name(mode) + " " + std::to_string(count)); }
  void workEnd(WorkMode mode) override { add(name(mode) + " end"); }

 private:
  static std::string name(WorkMode mode) { return mode == WorkMode::Read ? "R" : "W"; }
  void add(std::string e) {
    events.push_back(std::move(e));
    if (onEvent) onEvent();
  }
};


std::string failureOf(const std::function<void()>& request) {
  try {
    request();
  } catch (const HttpError& e) {
    return e.what();
  }
  return "(no failure)";
}

TEST(DiskRequestsOnTheWire, TheFourRequestsByteForByte) {
  QTemporaryDir dir;
  TestCa ca;
  const QString caFile = dir.filePath(QStringLiteral("ca.pem"));
  ca.write(caFile.toStdString());
  RawServer server;
  RawServer uploads(std::make_unique<TlsIdentity>(ca.issue("DNS:localhost")));
  HttpClient http;
  http.setCaFile(caFile);
  const int port = server.port();
  server.reply("HTTP/1.1 200 OK\r\nSet-Cookie: sid=abc; Path=/\r\nContent-Length: 2\r\n\r\n{}");
  server.reply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");
  const std::string href = uploads.base("localhost") + "/upload/target?sig=a%2Fb&x=1";
  const std::string link = R"({"href":")" + href + R"(","method":"PUT"})";
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(link.size()) + "\r\n\r\n" + link);
  uploads.reply("HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n");

  DiskApi api{http, server.base(), QStringLiteral("tok")};
  QString text;
  ASSERT_EQ(listFolder(api, QStringLiteral("/My Files/a+b"), text), 200) << text.toStdString();
  EXPECT_EQ(text, QStringLiteral("{}"));
  text = QStringLiteral("kept");
  ASSERT_EQ(createFolder(api, QStringLiteral("/"), QStringLiteral("New folder"), text), 200);
  EXPECT_EQ(text, QStringLiteral("kept"));
  const auto got = requestUploadLink(api, encodePath(QStringLiteral("disk:/a b.txt")));
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->href, href);
  QByteArray content("hello");
  QBuffer file(&content);
  file.open(QIODevice::ReadOnly);
  upload(http, got->href, file);

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0], withPort("GET /v1/disk/resources?path=/My%20Files/a%2Bb HTTP/1.1\r\n"
                                  "Authorization: OAuth tok\r\n" +
                                      kTail + "\r\n",
                                  port));
  EXPECT_EQ(requests[1], withPort("PUT /v1/disk/resources/?path=/New%20folder HTTP/1.1\r\n"
                                  "Content-Length: 0\r\n"
                                  "Authorization: OAuth tok\r\n" +
                                      kTail + "Cookie: sid=abc\r\n\r\n",
                                  port));
  EXPECT_EQ(requests[2], withPort("GET /v1/disk/resources/upload?path=disk:/a%20b.txt&overwrite=true HTTP/1.1\r\n"
                                  "Authorization: OAuth tok\r\n" +
                                      kTail + "Cookie: sid=abc\r\n\r\n",
                                  port));
  // The upload goes to the host the service named, with the header list of the link request;
  // the cookie of 127.0.0.1 does not follow it there.
  ASSERT_EQ(uploads.requests().size(), 1u);
  EXPECT_EQ(uploads.requests()[0], withPort("PUT /upload/target?sig=a%2Fb&x=1 HTTP/1.1\r\n"
                                            "Content-Length: 5\r\n"
                                            "Authorization: OAuth tok\r\n"
                                            "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                            "Host: localhost:%PORT%\r\n"
                                            "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\nhello",
                                            uploads.port()));
  // One connection for the three API requests, a new one for the other host.
  EXPECT_EQ(server.connections(), 1);
  EXPECT_EQ(uploads.connections(), 1);
}

// The upload carries the file and the token: to an address that is not https nothing is sent.
TEST(DiskRequestsOnTheWire, AnUploadAddressThatIsNotHttpsIsRefusedUnsent) {
  RawServer server;
  HttpClient http;
  http.addCustomHeader("Authorization", "OAuth tok");
  QByteArray content("hello");
  QBuffer file(&content);
  file.open(QIODevice::ReadOnly);
  EXPECT_EQ(failureOf([&] { upload(http, server.base() + "/upload", file); }),
            "The upload address is not an https address; the file was not sent.");
  EXPECT_EQ(failureOf([&] { upload(http, "HTTP://127.0.0.1:" + std::to_string(server.port()) + "/u", file); }),
            "The upload address is not an https address; the file was not sent.");
  EXPECT_EQ(server.connections(), 0);
}

TEST(DiskRequestsOnTheWire, BeforeSignInTheTokenIsEmptyAndRefusalsGiveTheStatusLine) {
  RawServer server;
  HttpClient http;
  server.reply("HTTP/1.1 401 Unauthorized\r\nContent-Length: 7\r\n\r\ndenied!");
  DiskApi api{http, server.base(), QString()};
  QString text;
  EXPECT_EQ(listFolder(api, QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, QStringLiteral("HTTP/1.1 401 Unauthorized"));
  EXPECT_EQ(http.responseCode(), 401);
  ASSERT_TRUE(server.waitForRequests(1));
  EXPECT_EQ(server.requests()[0], withPort("GET /v1/disk/resources?path=/ HTTP/1.1\r\n"
                                           "Authorization: OAuth \r\n" +
                                               kTail + "\r\n",
                                           server.port()));
}

TEST(DiskRequestsOnTheWire, OverTlsWithTheExtraRootAndServerName) {
  QTemporaryDir dir;
  TestCa ca;
  const std::string caFile = dir.filePath(QStringLiteral("ca.pem")).toStdString();
  ca.write(caFile);
  RawServer server(std::make_unique<TlsIdentity>(ca.issue("DNS:localhost")));
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n[]");
  HttpClient http;
  http.setCaFile(QString::fromStdString(caFile));
  DiskApi api{http, server.base("localhost"), QStringLiteral("t")};
  QString text;
  ASSERT_EQ(listFolder(api, QStringLiteral("/"), text), 200) << text.toStdString();
  ASSERT_EQ(listFolder(api, QStringLiteral("/A"), text), 200) << text.toStdString();
  EXPECT_EQ(text, QStringLiteral("[]"));
  EXPECT_EQ(server.requests()[1], withPort("GET /v1/disk/resources?path=/A HTTP/1.1\r\n"
                                           "Authorization: OAuth t\r\n"
                                           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                           "Host: localhost:%PORT%\r\n"
                                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
                                           server.port()));
  EXPECT_THAT(server.serverNames(), testing::ElementsAre("localhost"));
  EXPECT_EQ(server.connections(), 1);
}

// The roots are read on a thread of their own from the moment the CA file is set: a first request
// over TLS made before they are read lets its thread handle its events meanwhile (a window stays
// responsive), and is verified against them once they are.
TEST(DiskRequestsOnTheWire, AFirstTlsRequestWaitsForTheRootsWithoutHoldingItsThread) {
  QFile system(QStringLiteral("/etc/ssl/certs/ca-certificates.crt"));
  if (!system.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no system bundle to make a slow CA file of";
  const QByteArray bundle = system.readAll();
  QTemporaryDir dir;
  TestCa ca;
  QFile caFile(dir.filePath(QStringLiteral("ca.pem")));
  ASSERT_TRUE(caFile.open(QIODevice::WriteOnly));
  // Some thousands of certificates ahead of the CA's: reading them takes a while.
  for (int i = 0; i < 10; ++i) caFile.write(bundle);
  caFile.write(QByteArray::fromStdString(ca.pem()));
  caFile.close();
  RawServer server(std::make_unique<TlsIdentity>(ca.issue("DNS:localhost")));
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n{}");
  HttpClient http;
  // The thread's turns to handle its events while the roots were being read.
  int whileReading = 0;
  QTimer turns;
  QObject::connect(&turns, &QTimer::timeout, [&] { whileReading += http.context().trust().rootsRead() ? 0 : 1; });
  turns.start(1);
  http.setCaFile(caFile.fileName());
  ASSERT_FALSE(http.context().trust().rootsRead()) << "the roots were read too soon to show anything";
  DiskApi api{http, server.base("localhost"), QStringLiteral("t")};
  QString text;
  ASSERT_EQ(listFolder(api, QStringLiteral("/"), text), 200) << text.toStdString();
  // Held on its thread, it would have had a turn or two while its connection was made, no more.
  EXPECT_GE(whileReading, 10);
}

TEST(DiskRequestsOnTheWire, ListingFetchesEveryPageIntoOneDocument) {
  RawServer server;
  HttpClient http;
  const std::string first =
      R"({"name":"disk","_embedded":{"items":[{"type":"dir","name":"A"},{"type":"file","name":"f"}],"limit":2,"offset":0,"total":5}})";
  const std::string second =
      R"({"_embedded":{"items":[{"type":"dir","name":"B"},{"type":"dir","name":"C"},{"type":"dir","name":"D"}],"total":5}})";
  for (const std::string& body : {first, second})
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  QString text;
  ASSERT_EQ(listFolder(DiskApi{http, server.base(), QStringLiteral("t")}, QStringLiteral("/R&D"), text), 200);
  EXPECT_EQ(readListing(text).folders, (QStringList{"A", "B", "C", "D"}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_THAT(requests[0], testing::StartsWith("GET /v1/disk/resources?path=/R%26D HTTP/1.1\r\n"));
  EXPECT_THAT(requests[1], testing::StartsWith("GET /v1/disk/resources?path=/R%26D&limit=3&offset=2 HTTP/1.1\r\n"));
}

TEST(DiskRequestsOnTheWire, AFailedLaterPageFailsTheListing) {
  RawServer server;
  HttpClient http;
  const std::string first = R"({"_embedded":{"items":[{"type":"dir","name":"A"}],"total":2}})";
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(first.size()) + "\r\n\r\n" + first);
  server.reply("HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n");
  QString text;
  EXPECT_EQ(listFolder(DiskApi{http, server.base(), QString()}, QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, QStringLiteral("HTTP/1.1 500 Internal Server Error"));
}

TEST(HttpClientWire, CustomAcceptIsReplacedInPlaceAndHostHasNoDefaultPort) {
  RawServer server;
  HttpClient http;
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.addCustomHeader("accept", "*/*");
  http.addCustomHeader("X-Later", "1");
  http.get(server.base() + "/p?q");
  EXPECT_EQ(server.requests()[0], withPort("GET /p?q HTTP/1.1\r\n"
                                           "accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                           "X-Later: 1\r\n"
                                           "Host: 127.0.0.1:%PORT%\r\n"
                                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n",
                                           server.port()));
}

TEST(HttpClientWire, HeaderValuesWithLineBreaksAreRefusedUnsent) {
  RawServer server;
  HttpClient http;
  http.addCustomHeader("Authorization", "OAuth x\r\nX-Evil: 1");
  EXPECT_THAT(failureOf([&] { http.get(server.base() + "/"); }), testing::StartsWith("Invalid header line"));
  EXPECT_EQ(server.connections(), 0);
}

// A cookie whose value holds a line break would go back out as a line of its own: it is not
// stored, and the cookies beside it still are.
TEST(HttpClientWire, ACookieWithAControlCharacterNeverGoesBackOut) {
  RawServer server;
  HttpClient http;
  server.reply(
      "HTTP/1.1 200 OK\r\nSet-Cookie: a=v1\rX-Injected: yes\r\nSet-Cookie: b=ok\r\nContent-Length: 0\r\n\r\n");
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
  http.get(server.base() + "/");
  http.get(server.base() + "/");
  EXPECT_EQ(server.requests()[1], withPort("GET / HTTP/1.1\r\nHost: 127.0.0.1:%PORT%\r\n"
                                           "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
                                           "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n"
                                           "Cookie: b=ok\r\n\r\n",
                                           server.port()));
}

struct EventCase {
  const char* name;
  const char* method;
  std::size_t bodySize;
  std::string answer;
  std::vector<std::string> events;
  std::string body;
};

TEST(HttpClientEvents, SequencesPerResponseShape) {
  const EventCase cases[] = {
      {"sized body",
       "GET",
       0,
       "HTTP/1.1 200 OK\r\nContent-Length: 1200\r\n\r\n" + std::string(1200, 'x'),
       {"R begin 1200", "R 1200", "R end"},
       std::string(1200, 'x')},
      {"chunked body counts its size lines",
       "GET",
       0,
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n4;ext=1\r\n abc\r\n0\r\n\r\n",
       {"R begin 0", "R 30", "R end"},
       "hello abc"},
      {"no body", "GET", 0, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", {}, ""},
      {"no content", "GET", 0, "HTTP/1.1 204 No Content\r\n\r\n", {}, ""},
      {"interim answer skipped",
       "GET",
       0,
       "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok",
       {"R begin 2", "R 2", "R end"},
       "ok"},
      {"empty PUT", "PUT", 0, "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n", {"W begin 0", "W end"}, ""},
      {"PUT of 100000 bytes",
       "PUT",
       100000,
       "HTTP/1.1 201 Created\r\nContent-Length: 2\r\n\r\nok",
       {"W begin 100000", "W 32768", "W 65536", "W 98304", "W 100000", "W end", "R begin 2", "R 2", "R end"},
       "ok"},
  };
  for (const EventCase& c : cases) {
    RawServer server;
    HttpClient http;
    Recorder recorder;
    http.setEvents(&recorder);
    server.reply(c.answer);
    QByteArray content(qsizetype(c.bodySize), 'b');
    QBuffer file(&content);
    file.open(QIODevice::ReadOnly);
    const QString body = std::string(c.method) == "GET" ? http.get(server.base() + "/")
                                                        : http.put(server.base() + "/", c.bodySize ? &file : nullptr);
    EXPECT_EQ(recorder.events, c.events) << c.name;
    EXPECT_EQ(body.toStdString(), c.body) << c.name;
    EXPECT_EQ(http.responseCode() / 100, 2) << c.name;
  }
}

TEST(HttpClientEvents, BodyUntilCloseAndLargeBodiesComeInPiecesOfAtMost32KiB) {
  RawServer server;
  HttpClient http;
  Recorder recorder;
  http.setEvents(&recorder);
  const std::string big(200000, 'z');
  server.reply(RawReply{"HTTP/1.1 200 OK\r\n\r\n" + big, {}, 0, true});
  EXPECT_EQ(http.get(server.base() + "/").size(), qsizetype(big.size()));
  ASSERT_GE(recorder.events.size(), 9u);
  EXPECT_EQ(recorder.events.front(), "R begin 0");
  EXPECT_EQ(recorder.events[recorder.events.size() - 2], "R 200000");
  EXPECT_EQ(recorder.events.back(), "R end");
  std::int64_t last = 0;
  for (std::size_t i = 1; i + 1 < recorder.events.size(); ++i) {
    const std::int64_t count = std::stoll(recorder.events[i].substr(2));
    EXPECT_GT(count, last);
    EXPECT_LE(count - last, 32768);
    last = count;
  }
}

TEST(HttpClientFailures, ClientIsReadyAgainAfterAFailure) {
  RawServer server;
  HttpClient http;
  server.reply(RawReply{"", {}, 0, true});
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(failureOf([&] { http.get(server.base() + "/"); }), "Connection Closed Gracefully.");
  EXPECT_EQ(http.get(server.base() + "/"), QStringLiteral("ok"));
  EXPECT_EQ(server.connections(), 2);
}

TEST(HttpClientFailures, ANestedRequestIsRefusedAndTheOuterOneGoesOn) {
  RawServer server;
  HttpClient http;
  Recorder recorder;
  http.setEvents(&recorder);
  std::string nested;
  recorder.onEvent = [&] {
    if (nested.empty()) nested = failureOf([&] { http.get(server.base() + "/nested"); });
  };
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
  EXPECT_EQ(http.get(server.base() + "/outer"), QStringLiteral("ok"));
  EXPECT_EQ(nested, "Request refused: the HTTP client is already carrying another request.");
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientBody, DecodedWithTheAnswersCharsetElseByteForByte) {
  RawServer server;
  HttpClient http;
  server.reply(
      "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 4\r\n\r\n\xD0\xA4\xD0\xBE");
  server.reply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\n\xD0\xA4");
  EXPECT_EQ(http.get(server.base() + "/"), QStringLiteral("Фо"));
  EXPECT_EQ(http.get(server.base() + "/"), QString::fromLatin1("\xD0\xA4"));
}

struct TextCase {
  const char* name;
  TransportFailure failure;
  std::string text;
};

TEST(FailureText, Table) {
  const TextCase cases[] = {
      {"status line",
       {CURLE_HTTP_RETURNED_ERROR, TransferStage::Head, 0, "", "HTTP/1.1 404 Not Found"},
       "HTTP/1.1 404 Not Found"},
      {"connect time-out", {CURLE_OPERATION_TIMEDOUT, TransferStage::Connect, 0, "", ""}, "Connect timed out."},
      {"read time-out", {CURLE_OPERATION_TIMEDOUT, TransferStage::Head, 0, "", ""}, "Read timed out."},
      {"body time-out", {CURLE_OPERATION_TIMEDOUT, TransferStage::Body, 0, "", ""}, "Read timed out."},
      {"send time-out",
       {CURLE_OPERATION_TIMEDOUT, TransferStage::Send, 0, "", ""},
       "Socket Error # 110\r\nConnection timed out"},
      {"refused",
       {CURLE_COULDNT_CONNECT, TransferStage::Connect, 111, "", ""},
       "Socket Error # 111\r\nConnection refused"},
      {"unknown host",
       {CURLE_COULDNT_RESOLVE_HOST, TransferStage::Connect, 0, "", ""},
       "Socket Error # -2\r\nName or service not known"},
      {"reset while reading",
       {CURLE_RECV_ERROR, TransferStage::Body, 104, "", ""},
       "Socket Error # 104\r\nConnection reset by peer"},
      {"closed while sending", {CURLE_SEND_ERROR, TransferStage::Send, 32, "", ""}, "Connection Closed Gracefully."},
      {"closed before the status line",
       {CURLE_GOT_NOTHING, TransferStage::Head, 0, "", ""},
       "Connection Closed Gracefully."},
      {"stopped", {CURLE_ABORTED_BY_CALLBACK, TransferStage::Send, 0, "", ""}, "Connection Closed Gracefully."},
      {"chunked cut", {CURLE_PARTIAL_FILE, TransferStage::Body, 0, "", ""}, "Connection Closed Gracefully."},
      {"handshake",
       {CURLE_SSL_CONNECT_ERROR, TransferStage::Connect, 0, "alert protocol version", ""},
       "Error connecting with SSL.\r\nalert protocol version"},
      {"verification",
       {CURLE_PEER_FAILED_VERIFICATION, TransferStage::Connect, 0, "bad name", ""},
       "Error connecting with SSL.\r\nbad name"},
      {"no TLS library",
       {CURLE_SSL_ENGINE_INITFAILED, TransferStage::Connect, 0, "", ""},
       "Could not load SSL library."},
      {"nested request",
       {CURLE_RECURSIVE_API_CALL, TransferStage::Connect, 0, "", ""},
       "Request refused: the HTTP client is already carrying another request."},
  };
  for (const TextCase& c : cases) EXPECT_EQ(failureText(c.failure), c.text) << c.name;
}

}  // namespace
}  // namespace diskferry
