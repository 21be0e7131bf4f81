#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace diskferry::latency {

// One forwarding: connections accepted at `listen` are joined to `to`. Addresses are "IP:PORT" or
// "[IPv6]:PORT"; a listening port 0 picks a free one.
struct Forwarding {
  std::string listen;
  std::string to;
};

// A TCP forwarding proxy that adds a round trip's delay and nothing else: every piece of data is held
// for half the round trip in each direction, and a new connection's first data a whole round trip
// more, as a connection's set-up costs one. Data is read as fast as it comes, so the proxy puts no
// limit of its own on the rate (up to a bound on what it holds per direction).
class LatencyProxy {
 public:
  // Opens every listening port; throws std::exception with a readable text on failure.
  LatencyProxy(const std::vector<Forwarding>& forwardings, std::chrono::milliseconds roundTrip);
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  // "127.0.0.1:P->127.0.0.1:Q" for each forwarding, with the ports actually bound.
  std::vector<std::string> describe() const;

  // Forwards until SIGTERM or SIGINT.
  void run();

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace diskferry::latency
