#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace diskferry::emulator {

// Counters for GET /_emulator/stats. A connection is counted under "api" or "upload" after the port
// it came to, or under "control" when its first request was to the control endpoint, so that the
// tests' own calls do not blur what the program did.
class Stats {
 public:
  // Every handshake counts under handshake(); one that resumed an earlier session also under resumed().
  void handshake(std::string_view group) { ++m_handshakes[std::string(group)]; }
  void resumed(std::string_view group) { ++m_resumed[std::string(group)]; }
  void handshakeFailed(std::string_view port) { ++m_handshakeFailures[std::string(port)]; }
  void request(std::string_view kind) { ++m_requests[std::string(kind)]; }
  void closed(std::string_view group) { ++m_closed[std::string(group)]; }

  std::string json(std::size_t faultsPending) const;

 private:
  std::map<std::string, std::uint64_t> m_handshakes;
  std::map<std::string, std::uint64_t> m_resumed;
  std::map<std::string, std::uint64_t> m_handshakeFailures;
  std::map<std::string, std::uint64_t> m_requests;
  std::map<std::string, std::uint64_t> m_closed;
};

}  // namespace diskferry::emulator
