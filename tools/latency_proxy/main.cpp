// diskferry-latency-proxy: a TCP forwarding proxy on this computer that adds a network's round trip,
// so that benchmarks against the local emulator see the cost of their round trips.

#include <charconv>
#include <csignal>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "latency_proxy.h"

using namespace diskferry::latency;

namespace {

// Turns the command line into a list of forwardings, hands them with the round trip to one
// LatencyProxy and stays in its run() until a signal ends it. Arguments are read strictly in
// order, because a --to completes the --listen before it. Standard output carries the ready line
// or the help text; errors and warnings go to standard error. The exit status is 2 for a bad
// command line, 1 for an exception from the proxy and 0 otherwise.
constexpr std::string_view kUsage =
    "Usage: diskferry-latency-proxy --rtt-ms MS --listen IP:PORT --to IP:PORT [--listen IP:PORT --to IP:PORT]...\n"
    "\n"
    "Joins each connection accepted at a --listen address to the --to address after it, holding the data\n"
    "half a round trip in each direction and a new connection's first data a round trip more. Port 0 picks\n"
    "a free port. Once every port listens it prints one line, \"ready A->B [C->D]...\", with the ports\n"
    "bound. SIGTERM or SIGINT ends it.\n";

int usageError(const std::string& text) {
  std::cerr << text << "\n\n" << kUsage;
  return 2;
}

bool isLoopback(std::string_view address) { return address.starts_with("127.") || address.starts_with("[::1]"); }

}  // namespace

int main(int argc, char** argv) {
  // With SIGPIPE ignored, writing to a closed peer returns an error, which ends that one
  // connection instead of the process.
  std::signal(SIGPIPE, SIG_IGN);
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  std::vector<Forwarding> forwardings;
  // Negative means not given yet, since 0 is a valid round trip.
  long roundTripMs = -1;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view name = args[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= args.size()) return usageError("Missing value for " + std::string(name));
    const std::string_view value = args[++i];
    if (name == "--rtt-ms") {
      const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), roundTripMs);
      // Comparing `end` rejects trailing text: "40ms" parses as 40 but stops at the "m".
      if (ec != std::errc() || end != value.data() + value.size() || roundTripMs < 0 || roundTripMs > 60000)
        return usageError("--rtt-ms must be a whole number of milliseconds from 0 to 60000");
    } else if (name == "--listen") {
      // An empty `to` marks a pair still open; one left open by the last --listen is caught after
      // the loop.
      if (!forwardings.empty() && forwardings.back().to.empty())
        return usageError("--listen " + forwardings.back().listen + " has no --to");
      forwardings.push_back({std::string(value), {}});
    } else if (name == "--to") {
      if (forwardings.empty() || !forwardings.back().to.empty()) return usageError("--to must follow a --listen");
      forwardings.back().to = value;
    } else {
      return usageError("Unknown option: " + std::string(name));
    }
  }
  if (roundTripMs < 0) return usageError("--rtt-ms is required");
  if (forwardings.empty() || forwardings.back().to.empty()) return usageError("Each --listen needs a --to");

  try {
    LatencyProxy proxy(forwardings, std::chrono::milliseconds(roundTripMs));
    std::cout << "ready";
    for (const std::string& line : proxy.describe()) std::cout << ' ' << line;
    // The flush matters: run() blocks next, and a script reading through a pipe waits for this
    // line.
    std::cout << std::endl;
    for (const Forwarding& forwarding : forwardings)
      if (!isLoopback(forwarding.listen))
        std::clog << "diskferry-latency-proxy: listening on " << forwarding.listen
                  << ", beyond this computer: anyone who reaches it is forwarded to " << forwarding.to << std::endl;
    proxy.run();
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "diskferry-latency-proxy: " << error.what() << std::endl;
    return 1;
  }
}
