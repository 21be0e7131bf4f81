#include "latency_proxy.h"

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <csignal>
#include <deque>
#include <optional>
#include <stdexcept>

namespace diskferry::latency {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using asio::awaitable;
using Clock = std::chrono::steady_clock;
using error_code = boost::system::error_code;

namespace {

constexpr std::size_t kPiece = 64 * 1024;
// What one direction holds at most before it stops reading: far above a round trip's worth at the
// rates loopback reaches, so that the bound is the peer's, not the proxy's.
constexpr std::size_t kHeldLimit = 64 * 1024 * 1024;

auto onError(error_code& ec) { return asio::redirect_error(asio::use_awaitable, ec); }

tcp::endpoint parseEndpoint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("Not IP:PORT: " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  unsigned port = 0;
  const std::string_view portText = std::string_view(text).substr(colon + 1);
  const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
  if (ec != std::errc() || end != portText.data() + portText.size() || port > 65535)
    throw std::runtime_error("Not a port: " + text);
  error_code bad;
  const asio::ip::address address = asio::ip::make_address(host, bad);
  if (bad) throw std::runtime_error("Not an IP address: " + text);
  return {address, static_cast<std::uint16_t>(port)};
}

std::string endpointText(const tcp::endpoint& endpoint) {
  const auto address = endpoint.address();
  return (address.is_v6() ? "[" + address.to_string() + "]" : address.to_string()) + ":" +
         std::to_string(endpoint.port());
}

// A waiting point for one coroutine, woken by another on the same thread: a timer that never fires
// by itself and is cancelled to wake the waiter.
class Signal {
 public:
  explicit Signal(const asio::any_io_executor& executor) : m_timer(executor) {}
  awaitable<void> wait() {
    m_timer.expires_at(Clock::time_point::max());
    error_code ec;
    co_await m_timer.async_wait(onError(ec));
  }
  void notify() { m_timer.cancel(); }

 private:
  asio::steady_timer m_timer;
};

// The data on its way in one direction, each piece with the moment it may go on.
struct Direction {
  explicit Direction(const asio::any_io_executor& executor) : dataOrEnd(executor), room(executor) {}

  struct Piece {
    Clock::time_point due;
    std::vector<char> bytes;
  };
  std::vector<char> buffer = std::vector<char>(kPiece);
  std::deque<Piece> pieces;
  std::size_t held = 0;
  bool ended = false;  // the sender closed its side: once the pieces are out, so does the proxy
  Signal dataOrEnd;
  Signal room;
};

// One accepted connection and the one it was joined to.
struct Connection {
  Connection(tcp::socket accepted, const asio::any_io_executor& executor)
      : client(std::move(accepted)), server(executor), upstream(executor), downstream(executor) {}

  // A failure on either side ends both at once, as a broken path would.
  void breakOff() {
    broken = true;
    error_code ec;
    client.close(ec);
    server.close(ec);
    upstream.dataOrEnd.notify();
    upstream.room.notify();
    downstream.dataOrEnd.notify();
    downstream.room.notify();
  }

  tcp::socket client;
  tcp::socket server;
  Direction upstream;    // client to server
  Direction downstream;  // server to client
  bool broken = false;
};

awaitable<void> readInto(std::shared_ptr<Connection> connection, tcp::socket& from, Direction& direction,
                         Clock::time_point notBefore, Clock::duration oneWay) {
  for (;;) {
    while (direction.held >= kHeldLimit && !connection->broken) co_await direction.room.wait();
    if (connection->broken) co_return;
    error_code ec;
    const std::size_t got = co_await from.async_read_some(asio::buffer(direction.buffer), onError(ec));
    if (connection->broken) co_return;
    if (ec) {
      if (ec != asio::error::eof) {
        connection->breakOff();
        co_return;
      }
      direction.ended = true;
      direction.dataOrEnd.notify();
      co_return;
    }
    // Copied out at its own size, so that what is held is what was sent.
    direction.held += got;
    direction.pieces.push_back({std::max(Clock::now(), notBefore) + oneWay,
                                std::vector<char>(direction.buffer.begin(), direction.buffer.begin() + got)});
    direction.dataOrEnd.notify();
  }
}

awaitable<void> writeFrom(std::shared_ptr<Connection> connection, Direction& direction, tcp::socket& to) {
  asio::steady_timer timer(co_await asio::this_coro::executor);
  for (;;) {
    while (direction.pieces.empty() && !direction.ended && !connection->broken) co_await direction.dataOrEnd.wait();
    if (connection->broken) co_return;
    if (direction.pieces.empty()) {
      // The sender closed its side and everything it sent has gone on: close this side the same way.
      error_code ec;
      to.shutdown(tcp::socket::shutdown_send, ec);
      co_return;
    }
    timer.expires_at(direction.pieces.front().due);
    error_code ec;
    co_await timer.async_wait(onError(ec));
    if (connection->broken) co_return;

    // Everything due by now goes in one write.
    const auto now = Clock::now();
    std::vector<asio::const_buffer> buffers;
    std::size_t count = 0;
    for (const auto& piece : direction.pieces) {
      if (piece.due > now) break;
      buffers.push_back(asio::buffer(piece.bytes));
      ++count;
    }
    const std::size_t sent = co_await asio::async_write(to, buffers, onError(ec));
    if (ec || connection->broken) {
      connection->breakOff();
      co_return;
    }
    direction.pieces.erase(direction.pieces.begin(), direction.pieces.begin() + static_cast<std::ptrdiff_t>(count));
    direction.held -= sent;
    direction.room.notify();
  }
}

}  // namespace

struct LatencyProxy::Impl {
  asio::io_context io;
  // Taken from the start, so that a signal sent as soon as the ready line shows is not lost.
  asio::signal_set signals{io, SIGINT, SIGTERM};
  std::chrono::milliseconds roundTrip{0};
  struct Listener {
    tcp::acceptor acceptor;
    tcp::endpoint target;
  };
  std::vector<Listener> listeners;

  awaitable<void> accept(Listener& listener);
  awaitable<void> join(tcp::socket client, tcp::endpoint target);
};

awaitable<void> LatencyProxy::Impl::accept(Listener& listener) {
  for (;;) {
    error_code ec;
    tcp::socket client = co_await listener.acceptor.async_accept(onError(ec));
    if (ec == asio::error::operation_aborted) co_return;
    if (ec) {
      // Out of descriptors and the like: wait a little instead of spinning.
      asio::steady_timer pause(io, std::chrono::milliseconds(100));
      co_await pause.async_wait(onError(ec));
      continue;
    }
    asio::co_spawn(io, join(std::move(client), listener.target), asio::detached);
  }
}

awaitable<void> LatencyProxy::Impl::join(tcp::socket client, tcp::endpoint target) {
  const auto accepted = Clock::now();
  const auto executor = co_await asio::this_coro::executor;
  auto connection = std::make_shared<Connection>(std::move(client), executor);
  error_code ec;
  co_await connection->server.async_connect(target, onError(ec));
  if (ec) {
    connection->breakOff();
    co_return;
  }
  connection->client.set_option(tcp::no_delay(true), ec);
  connection->server.set_option(tcp::no_delay(true), ec);

  // The client's first data waits out the set-up's round trip before its own half of one.
  const Clock::duration oneWay = roundTrip / 2;
  asio::co_spawn(executor, readInto(connection, connection->client, connection->upstream, accepted + roundTrip, oneWay),
                 asio::detached);
  asio::co_spawn(executor, writeFrom(connection, connection->upstream, connection->server), asio::detached);
  asio::co_spawn(executor, readInto(connection, connection->server, connection->downstream, accepted, oneWay),
                 asio::detached);
  asio::co_spawn(executor, writeFrom(connection, connection->downstream, connection->client), asio::detached);
}

LatencyProxy::LatencyProxy(const std::vector<Forwarding>& forwardings, std::chrono::milliseconds roundTrip)
    : m_impl(std::make_unique<Impl>()) {
  m_impl->roundTrip = roundTrip;
  for (const Forwarding& forwarding : forwardings) {
    const tcp::endpoint listen = parseEndpoint(forwarding.listen);
    const tcp::endpoint target = parseEndpoint(forwarding.to);
    if (target.port() == 0) throw std::runtime_error("--to needs a port: " + forwarding.to);
    tcp::acceptor acceptor(m_impl->io);
    acceptor.open(listen.protocol());
    acceptor.set_option(asio::socket_base::reuse_address(true));
    acceptor.bind(listen);
    acceptor.listen();
    m_impl->listeners.push_back({std::move(acceptor), target});
  }
}

LatencyProxy::~LatencyProxy() = default;

std::vector<std::string> LatencyProxy::describe() const {
  std::vector<std::string> lines;
  for (const auto& listener : m_impl->listeners)
    lines.push_back(endpointText(listener.acceptor.local_endpoint()) + "->" + endpointText(listener.target));
  return lines;
}

void LatencyProxy::run() {
  m_impl->signals.async_wait([this](const error_code&, int) { m_impl->io.stop(); });
  for (auto& listener : m_impl->listeners) asio::co_spawn(m_impl->io, m_impl->accept(listener), asio::detached);
  m_impl->io.run();
}

}  // namespace diskferry::latency
