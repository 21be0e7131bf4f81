#include "server.h"

#include <openssl/ssl.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <csignal>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <vector>

#include "faults.h"
#include "http_message.h"
#include "journal.h"
#include "router.h"
#include "stats.h"

namespace diskferry::emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using Stream = beast::ssl_stream<beast::tcp_stream>;
using Parser = http::request_parser<http::buffer_body>;
using asio::awaitable;

namespace {

constexpr std::uint32_t kHeaderLimit = 64 * 1024;
constexpr std::size_t kBodyPiece = 64 * 1024;
// Forms and fault rules are small; anything larger is refused rather than held in memory.
constexpr std::size_t kKeptBodyLimit = 1024 * 1024;
constexpr auto kCloseGrace = std::chrono::seconds(2);
constexpr auto kSlowStep = std::chrono::milliseconds(100);

auto onError(beast::error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

awaitable<void> sleepFor(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  beast::error_code ec;
  co_await timer.async_wait(onError(ec));
}

// Who writes on a connection: its own answers, and a stray answer sent beside them. The stream takes
// one write at a time; a stray one that comes after the connection has ended writes nothing, and the
// stream lives as long as a stray answer may still touch it. Everything runs on the one thread of the
// io_context.
struct Writes {
  std::shared_ptr<Stream> stream;
  bool alive = true;
  bool busy = false;
};

// Waits until no other write is under way, then holds the stream for one.
awaitable<void> takeStream(Writes& writes) {
  while (writes.busy) co_await sleepFor(std::chrono::milliseconds(1));
  writes.busy = true;
}

awaitable<void> strayAnswer(std::shared_ptr<Writes> writes, std::chrono::milliseconds after) {
  co_await sleepFor(after);
  if (!writes->alive) co_return;
  co_await takeStream(*writes);
  static constexpr std::string_view kStray = "HTTP/1.1 201 Created\r\nContent-Length: 0\r\n\r\n";
  beast::error_code ec;
  co_await asio::async_write(*writes->stream, asio::buffer(kStray), onError(ec));
  writes->busy = false;
}

// An upload answered "202 Accepted": the service puts the file in place once it has processed it.
awaitable<void> storeLater(std::unique_ptr<IncomingUpload> upload, std::chrono::milliseconds after) {
  co_await sleepFor(after);
  upload->finish();
}

// Sends close_notify before the TCP close, so that the client sees the service close the connection
// rather than a broken TLS session.
awaitable<void> closeConnection(Stream& stream) {
  auto& lowest = beast::get_lowest_layer(stream);
  lowest.expires_after(kCloseGrace);
  beast::error_code ec;
  co_await stream.async_shutdown(onError(ec));
  lowest.close();
}

std::string hostText(const asio::ip::address& address) {
  if (address.is_unspecified()) return address.is_v4() ? "127.0.0.1" : "[::1]";
  return address.is_v6() ? "[" + address.to_string() + "]" : address.to_string();
}

// Counts a connection under the group its first request shows (and, apart, whether its handshake
// resumed an earlier session), and its end.
class ConnectionRecord {
 public:
  ConnectionRecord(Stats& stats, Port port) : m_stats(stats), m_group(portName(port)) {}
  ~ConnectionRecord() {
    if (!m_secured) return;
    attribute(false);
    m_stats.closed(m_group);
  }
  ConnectionRecord(const ConnectionRecord&) = delete;
  ConnectionRecord& operator=(const ConnectionRecord&) = delete;

  void secured(bool resumed) {
    m_secured = true;
    m_resumed = resumed;
  }
  void attribute(bool control) {
    if (m_attributed) return;
    m_attributed = true;
    if (control) m_group = "control";
    m_stats.handshake(m_group);
    if (m_resumed) m_stats.resumed(m_group);
  }

 private:
  Stats& m_stats;
  std::string_view m_group;
  bool m_secured = false;
  bool m_resumed = false;
  bool m_attributed = false;
};

// Keeps an upload's operation "in progress" until the exchange that holds its answer is over.
class OperationHold {
 public:
  explicit OperationHold(Router& router) : m_router(router) {}
  ~OperationHold() {
    if (!m_operationId.empty()) m_router.releaseOperation(m_operationId);
  }
  OperationHold(const OperationHold&) = delete;
  OperationHold& operator=(const OperationHold&) = delete;

  void hold(const std::string& operationId) {
    m_operationId = operationId;
    m_router.holdOperation(m_operationId);
  }

 private:
  Router& m_router;
  std::string m_operationId;
};

Response replacement(const FaultRule& rule) {
  const int status = *rule.status;
  Response response = status >= 400 ? Response::error(status, "Ошибка, заданная для проверки.",
                                                      std::string(reasonPhrase(status)), "EmulatedError")
                                    : Response::empty(status);
  if (rule.body) response.body = *rule.body;
  if (!rule.location.empty()) response.headers.emplace_back("Location", rule.location);
  if (!rule.retryAfter.empty()) response.headers.emplace_back("Retry-After", rule.retryAfter);
  return response;
}

bool mayHaveBody(int status) { return status >= 200 && status != 204 && status != 304; }

std::string chunkedBody(std::string_view body, std::size_t chunkSize) {
  std::string wire;
  char size[32];
  for (std::size_t at = 0; at < body.size(); at += chunkSize) {
    const std::string_view chunk = body.substr(at, chunkSize);
    std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    wire += size;
    wire += chunk;
    wire += "\r\n";
  }
  return wire + "0\r\n\r\n";
}

enum class Framing { Length, Chunked, UntilClose };

std::string statusAndHeaders(const Response& response, Framing framing, bool close) {
  std::string head = "HTTP/1.1 " + std::to_string(response.status) + " " +
                     (response.reason.empty() ? std::string(reasonPhrase(response.status)) : response.reason) + "\r\n";
  head += "Date: " + httpDate() + "\r\n";
  for (const auto& [name, value] : response.headers) head += name + ": " + value + "\r\n";
  if (mayHaveBody(response.status)) {
    if (framing == Framing::Chunked)
      head += "Transfer-Encoding: chunked\r\n";
    else if (framing == Framing::Length)
      head += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  }
  if (close) head += "Connection: close\r\n";
  return head + "\r\n";
}

enum class BodyOutcome { Read, TooLarge };

Request requestOf(const Parser::value_type& message) {
  Request request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  const std::size_t question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (question != std::string::npos) request.query = request.target.substr(question + 1);
  for (const auto& field : message) request.headers.emplace_back(field.name_string(), field.value());
  return request;
}

// What the log line shows of a target: an upload address is a key to a file, so its secret part stays out.
std::string_view shownTarget(const Request& request) {
  constexpr std::string_view kUploads = "/upload-target/";
  return request.path.starts_with(kUploads) ? kUploads : std::string_view(request.target);
}

}  // namespace

struct Server::Impl {
  std::optional<asio::io_context> io{std::in_place};
  ssl::context tls{ssl::context::tls_server};
  std::optional<tcp::acceptor> apiAcceptor;
  std::optional<tcp::acceptor> uploadAcceptor;
  // Taken from the start, so that a signal sent as soon as the ready line shows is not lost.
  std::optional<asio::signal_set> signals;
  std::string apiBase;
  std::string uploadBase;
  Services* services = nullptr;

  tcp::acceptor open(const asio::ip::address& address, std::uint16_t port, std::string& base);
  awaitable<void> accept(tcp::acceptor acceptor, Port port);
  awaitable<void> serve(tcp::socket socket, Port port);
  // One request and its answer; false when the connection is to end.
  awaitable<bool> exchange(Stream& stream, beast::flat_buffer& buffer, Port port, ConnectionRecord& record,
                           const std::shared_ptr<Writes>& writes);
  // The header's bytes as received; empty when the connection ends (a malformed one is answered first).
  awaitable<std::optional<std::string>> readHeader(Stream& stream, beast::flat_buffer& buffer, Parser& parser);
  // Streams the body into the upload, into `kept`, or nowhere; empty when the connection broke.
  awaitable<std::optional<BodyOutcome>> readBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                                 IncomingUpload* upload, std::string* kept);
  awaitable<void> answer(Stream& stream, const Response& response, const FaultRule* rule, bool close,
                         Writes* writes = nullptr);
};

tcp::acceptor Server::Impl::open(const asio::ip::address& address, std::uint16_t port, std::string& base) {
  const tcp::endpoint endpoint(address, port);
  tcp::acceptor acceptor(*io);
  acceptor.open(endpoint.protocol());
  acceptor.set_option(asio::socket_base::reuse_address(true));
  acceptor.bind(endpoint);
  acceptor.listen();
  base = "https://" + hostText(address) + ":" + std::to_string(acceptor.local_endpoint().port());
  return acceptor;
}

awaitable<void> Server::Impl::accept(tcp::acceptor acceptor, Port port) {
  for (;;) {
    beast::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(onError(ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      co_await sleepFor(std::chrono::milliseconds(100));
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), serve(std::move(socket), port), asio::detached);
  }
}

awaitable<void> Server::Impl::serve(tcp::socket socket, Port port) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  const auto writes = std::make_shared<Writes>();
  writes->stream = std::make_shared<Stream>(std::move(socket), tls);
  Stream& stream = *writes->stream;
  ConnectionRecord record(services->stats, port);
  co_await stream.async_handshake(ssl::stream_base::server, onError(ec));
  if (ec) {
    services->stats.handshakeFailed(portName(port));
    co_return;
  }
  record.secured(SSL_session_reused(stream.native_handle()) == 1);
  beast::flat_buffer buffer;
  while (co_await exchange(stream, buffer, port, record, writes)) {
  }
  // A stray answer still to come writes nothing; one under way ends before the stream does.
  writes->alive = false;
  while (writes->busy) co_await sleepFor(std::chrono::milliseconds(1));
  // A client that closed with close_notify gets one back, as a TLS server owes it. Without it OpenSSL
  // takes the connection for a broken one and drops its session, so that a TLS 1.2 client could never
  // resume by session id after closing a connection itself.
  const int shutdown = SSL_get_shutdown(stream.native_handle());
  if ((shutdown & SSL_RECEIVED_SHUTDOWN) && !(shutdown & SSL_SENT_SHUTDOWN)) co_await closeConnection(stream);
}

awaitable<bool> Server::Impl::exchange(Stream& stream, beast::flat_buffer& buffer, Port port, ConnectionRecord& record,
                                       const std::shared_ptr<Writes>& writes) {
  Parser parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);
  const std::optional<std::string> rawHeader = co_await readHeader(stream, buffer, parser);
  if (!rawHeader) co_return false;
  Request request = requestOf(parser.get());

  Services& s = *services;
  const Route route = s.router.classify(port, request);
  record.attribute(route.control);
  s.stats.request(route.kind);
  std::optional<FaultRule> rule;
  if (!route.control) {
    s.journal.record(*rawHeader);
    rule = s.faults.take(request.method, request.target);
  }
  // Reset as it arrives: nothing of the request is carried out.
  if (rule && rule->reset) {
    auto& socket = beast::get_lowest_layer(stream).socket();
    beast::error_code ec;
    socket.set_option(asio::socket_base::linger(true, 0), ec);
    socket.close(ec);
    co_return false;
  }

  // What takes the body: the upload's file, the request (a small form or rule), or nothing. An upload that
  // the rule fails is still taken in, so that its own operation is the one that fails.
  const bool failUpload = route.upload && rule && rule->operationFailed;
  std::optional<Response> response;
  std::unique_ptr<IncomingUpload> upload;
  OperationHold hold(s.router);
  if (rule && rule->status && !failUpload) {
    response = replacement(*rule);
  } else if (route.upload) {
    auto begun = s.router.beginUpload(request);
    if (auto* refusal = std::get_if<Response>(&begun)) {
      response = std::move(*refusal);
    } else {
      upload = std::move(std::get<std::unique_ptr<IncomingUpload>>(begun));
      if (rule && rule->operationHeld) hold.hold(upload->operationId());
    }
  }
  std::string* kept = route.keepsBody && !response ? &request.body : nullptr;
  const std::optional<BodyOutcome> body = co_await readBody(stream, buffer, parser, upload.get(), kept);
  if (!body) co_return false;  // cut short: an unfinished upload removes its file
  if (*body == BodyOutcome::TooLarge)
    response = Response::error(413, "Слишком большой запрос.", "Payload too large.", "PayloadTooLarge");

  if (rule && rule->delayAfterBody.count() > 0) co_await sleepFor(rule->delayAfterBody);
  if (!response && upload && failUpload) {
    Response failed = upload->fail();
    response = rule->status ? replacement(*rule) : std::move(failed);
  }
  if (!response && upload && rule && rule->acceptedStore) {
    asio::co_spawn(co_await asio::this_coro::executor, storeLater(std::move(upload), *rule->acceptedStore),
                   asio::detached);
    response = Response::empty(202);
  }
  if (!response) response = upload ? upload->finish() : s.router.respond(port, request);
  upload.reset();
  std::clog << portName(port) << ' ' << request.method << ' ' << shownTarget(request) << " -> " << response->status
            << (rule ? " (fault)" : "") << std::endl;

  bool close = !parser.get().keep_alive() || *body == BodyOutcome::TooLarge;
  if (rule) {
    if (!rule->setCookie.empty()) response->headers.emplace_back("Set-Cookie", rule->setCookie);
    if (!rule->reason.empty()) response->reason = rule->reason;
    close = close || rule->connectionClose;
    if (rule->delayBeforeStatus.count() > 0) co_await sleepFor(rule->delayBeforeStatus);
    if (rule->closeBeforeStatus) {
      co_await closeConnection(stream);
      co_return false;
    }

  }
  co_await answer(stream, *response, rule ? &*rule : nullptr, close, writes.get());
  // The stray answer goes out on its own, while the connection goes on serving its next request.
  if (rule && rule->strayAfter && !close)
    asio::co_spawn(co_await asio::this_coro::executor, strayAnswer(writes, *rule->strayAfter), asio::detached);
  if (rule && rule->closeAfter && !close) {
    co_await sleepFor(*rule->closeAfter);
    co_await closeConnection(stream);
    co_return false;
  }
  co_return !close && !(rule && (rule->cutAfter || rule->bodyUntilClose));
}

awaitable<std::optional<std::string>> Server::Impl::readHeader(Stream& stream, beast::flat_buffer& buffer,
                                                               Parser& parser) {
  // Parsed from the buffer by hand rather than read by Beast, so that the bytes can be journaled as they came.
  beast::error_code ec;
  for (;;) {
    if (buffer.size() > 0) {
      const std::size_t used = parser.put(buffer.data(), ec);
      if (!ec && parser.is_header_done()) {
        std::string raw(static_cast<const char*>(buffer.data().data()), used);
        buffer.consume(used);
        co_return raw;
      }
      if (ec && ec != http::error::need_more) {
        const Response bad = ec == http::error::header_limit
                                 ? Response::error(431, "Слишком большой заголовок.", "Header too large.",
                                                   "RequestHeaderFieldsTooLargeError")
                                 : Response::error(400, "Некорректный запрос.", "Bad request.", "BadRequestError");
        co_await answer(stream, bad, nullptr, true);
        co_return std::nullopt;
      }
      ec = {};
    }
    const std::size_t got = co_await stream.async_read_some(buffer.prepare(kBodyPiece), onError(ec));
    if (ec) co_return std::nullopt;
    buffer.commit(got);
  }
}

awaitable<std::optional<BodyOutcome>> Server::Impl::readBody(Stream& stream, beast::flat_buffer& buffer, Parser& parser,
                                                             IncomingUpload* upload, std::string* kept) {
  if (parser.is_done()) co_return BodyOutcome::Read;
  beast::error_code ec;
  if (equalsIgnoringCase(parser.get()[http::field::expect], "100-continue")) {
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    co_await asio::async_write(stream, asio::buffer(kContinue), onError(ec));
    if (ec) co_return std::nullopt;
  }
  BodyOutcome outcome = BodyOutcome::Read;
  std::vector<char> piece(kBodyPiece);
  auto& body = parser.get().body();
  while (!parser.is_done()) {
    body.data = piece.data();
    body.size = piece.size();
    co_await http::async_read_some(stream, buffer, parser, onError(ec));
    if (ec == http::error::need_buffer) ec = {};
    if (ec) co_return std::nullopt;
    const std::size_t got = piece.size() - body.size;
    if (upload) {
      upload->write(piece.data(), got);
    } else if (kept && outcome == BodyOutcome::Read) {
      if (kept->size() + got > kKeptBodyLimit)
        outcome = BodyOutcome::TooLarge;
      else
        kept->append(piece.data(), got);
    }
  }
  co_return outcome;
}

awaitable<void> Server::Impl::answer(Stream& stream, const Response& response, const FaultRule* rule, bool close,
                                     Writes* writes) {
  if (writes) co_await takeStream(*writes);
  struct Release {
    Writes* writes;
    ~Release() {
      if (writes) writes->busy = false;
    }
  } release{writes};
  const bool chunked = rule && rule->chunked && mayHaveBody(response.status);
  const bool untilClose = rule && rule->bodyUntilClose && !chunked;
  close = close || untilClose;
  const Framing framing = chunked ? Framing::Chunked : untilClose ? Framing::UntilClose : Framing::Length;
  std::string head = statusAndHeaders(response, framing, close);
  if (rule && rule->sendContinue) head.insert(0, "HTTP/1.1 100 Continue\r\n\r\n");
  std::string body = !mayHaveBody(response.status) ? std::string()
                     : chunked                     ? chunkedBody(response.body, rule->chunkSize)
                                                   : response.body;
  const bool cut = rule && rule->cutAfter;
  if (cut) body.resize(std::min(body.size(), *rule->cutAfter));

  beast::error_code ec;
  if (rule && rule->trickle.count() > 0) {
    const std::string whole = head + body;
    for (std::size_t at = 0; !ec && at < whole.size(); ++at) {
      if (at > 0) co_await sleepFor(rule->trickle);
      co_await asio::async_write(stream, asio::buffer(whole.data() + at, 1), onError(ec));
    }
  } else if (rule && rule->bytesPerSecond > 0) {
    co_await asio::async_write(stream, asio::buffer(head), onError(ec));
    const std::size_t step = std::max<std::size_t>(1, rule->bytesPerSecond / 10);
    for (std::size_t at = 0; !ec && at < body.size(); at += step) {
      co_await sleepFor(kSlowStep);
      co_await asio::async_write(stream, asio::buffer(body.data() + at, std::min(step, body.size() - at)), onError(ec));
    }
  } else {
    const std::vector<asio::const_buffer> buffers{asio::buffer(head), asio::buffer(body)};
    co_await asio::async_write(stream, buffers, onError(ec));
  }
  if (!ec && (close || cut)) co_await closeConnection(stream);
}

Server::Server(const std::string& listenAddress, std::uint16_t apiPort, std::uint16_t uploadPort,
               const TlsMaterial& tls, bool tls12Only)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->tls.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 | ssl::context::no_sslv3 |
                          ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1);
  SSL_CTX_set_min_proto_version(m_impl->tls.native_handle(), TLS1_2_VERSION);
  if (tls12Only) SSL_CTX_set_max_proto_version(m_impl->tls.native_handle(), TLS1_2_VERSION);
  m_impl->tls.use_certificate_chain_file(tls.serverCertificate.string());
  m_impl->tls.use_private_key_file(tls.serverKey.string(), ssl::context::pem);

  beast::error_code ec;
  const asio::ip::address address = asio::ip::make_address(listenAddress, ec);
  if (ec) throw std::runtime_error("--listen takes an IP address, not " + listenAddress);
  m_impl->apiAcceptor.emplace(m_impl->open(address, apiPort, m_impl->apiBase));
  m_impl->uploadAcceptor.emplace(m_impl->open(address, uploadPort, m_impl->uploadBase));
  m_impl->signals.emplace(*m_impl->io, SIGINT, SIGTERM);
}

Server::~Server() = default;

std::string Server::apiBase() const { return m_impl->apiBase; }
std::string Server::uploadBase() const { return m_impl->uploadBase; }

void Server::run(Services services) {
  Impl& impl = *m_impl;
  impl.services = &services;
  asio::co_spawn(*impl.io, impl.accept(std::move(*impl.apiAcceptor), Port::Api), asio::detached);
  asio::co_spawn(*impl.io, impl.accept(std::move(*impl.uploadAcceptor), Port::Upload), asio::detached);
  impl.apiAcceptor.reset();
  impl.uploadAcceptor.reset();
  impl.signals->async_wait([&impl](const beast::error_code&, int) { impl.io->stop(); });
  impl.io->run();
  impl.signals.reset();
  // Ending the context here, while the services still exist, ends the open connections' work: an
  // upload cut off this way removes its file.
  impl.io.reset();
  impl.services = nullptr;
}

}  // namespace diskferry::emulator
