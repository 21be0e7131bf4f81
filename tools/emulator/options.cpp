/*
 * Turns the command line into an Options value, or into a message and an exit code when the run
 * should end at once. One pass over the arguments splits each option from its value, checks the
 * value and stores it, returning at the first thing wrong; what depends on the whole line is
 * checked after the pass. Nothing here prints or exits: the caller acts on the ParsedOptions it
 * gets. The small checks above parseOptions share no state and judge text only, so no name is
 * looked up and no file is opened.
 */
#include "options.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace diskferry::emulator {

namespace {

constexpr std::string_view kUsage =
    "Usage: diskferry-emulator --root DIR [--listen 127.0.0.1] [--api-port 0] [--upload-port 0]\n"
    "                          [--tls-dir DIR] [--tls-name HOST]... [--upload-address URL]\n"
    "                          [--client-id ID] [--client-secret S] [--redirect-uri URI]\n"
    "                          [--token-lifetime SECONDS] [--rotate-refresh-tokens] [--tls-max 1.2|1.3]\n"
    "                          [--device-interval SECONDS] [--device-expiry SECONDS]\n"
    "                          [--page-limit 20] [--auto-approve] [--write-settings FILE] [--journal FILE]\n"
    "\n"
    "A local HTTPS stand-in for the disk service and its OAuth service. Port 0 picks a free port.\n"
    "Without --client-id or --client-secret a random value is made for the run; --write-settings\n"
    "writes a settings file for the program that points at this emulator.\n"
    "--tls-name adds a host name to the server certificate (localhost, 127.0.0.1 and ::1 always);\n"
    "--upload-address sets the scheme, host and port of the upload addresses handed out (a proxy's);\n"
    "--token-lifetime sets how long access tokens live (31536000 by default);\n"
    "--device-interval and --device-expiry set the device flow's poll interval and how long its codes\n"
    "live (5 and 600 seconds by default);\n"
    "--tls-max 1.2 serves TLS 1.2 only, as an older server does (1.3 and 1.2 by default).\n";

// Puts the reason first, then a blank line and the whole usage text. Exit code 2 sets a bad
// command line apart from --help, which returns the same usage with 0.
ParsedOptions failure(std::string text) { return {std::nullopt, std::move(text) + "\n\n" + std::string(kUsage), 2}; }

// Reads the whole text as one decimal number from low to high, both included. Empty text, blanks,
// a leading "+" and a number too large for Int all give nullopt: for a 16-bit port, 70000 already
// fails inside from_chars.
template <typename Int>
std::optional<Int> parseNumber(std::string_view text, Int low, Int high) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops quietly at the first character it can't use, so "80x" would pass as 80
  // without the test that `end` reached the end of the text.
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

// Letters, digits, "-" and "." in dot-separated labels: the names a certificate's DNS entry may hold.
bool isHostName(std::string_view text) {
  // With a dot refused at either end here, the loop only has to look for two dots in a row.
  if (text.empty() || text.size() > 253 || text.front() == '.' || text.back() == '.') return false;
  char previous = '.';
  for (const char c : text) {
    // The ranges are spelled out so that the answer doesn't depend on the locale, and a non-ASCII
    // byte is refused.
    const bool label = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    // In "a..b" the first dot follows "a" and passes; the second finds `previous` already a dot
    // and fails, as the label between them is empty.
    if (!label && (c != '.' || previous == '.')) return false;
    previous = c;
  }
  return true;
}

// "https://HOST[:PORT]" with nothing after it: the upload addresses append their own path.
bool isOrigin(std::string_view text) {
  constexpr std::string_view kScheme = "https://";
  if (!text.starts_with(kScheme)) return false;
  std::string_view rest = text.substr(kScheme.size());
  // An IPv6 address has colons of its own, so its end is found by the bracket: "[::1]:8443" has
  // `close` at 4 and leaves ":8443" for the port check. A `close` of 1 is the empty "[]".
  if (rest.starts_with('[')) {
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close == 1 ||
        rest.substr(1, close - 1).find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos)
      return false;
    rest = rest.substr(close + 1);
  } else {
    // "localhost:8443" splits at 9 into the name and ":8443". Without a colon the whole rest must
    // be a host name, so a trailing "/" or a path fails there.
    const std::size_t colon = rest.find(':');
    if (!isHostName(rest.substr(0, colon))) return false;
    rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon);
  }
  if (rest.empty()) return true;
  return rest.starts_with(':') && parseNumber<std::uint16_t>(rest.substr(1), 1, 65535).has_value();
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  Options options;
  // Skips the program's own name, so argc must be at least 1. The views point into argv; what is
  // kept in `options` is copied from them.
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") return {std::nullopt, std::string(kUsage), 0};
    // The flags are dealt with before a value is fetched; further down they would swallow the
    // argument after them.
    if (name == "--auto-approve" || name == "--rotate-refresh-tokens") {
      if (inlineValue) return failure(std::string(name) + " takes no value");
      (name == "--auto-approve" ? options.autoApprove : options.rotateRefreshTokens) = true;
      continue;
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
      // Moves the index past the value as well, so the loop doesn't read it as the next option.
      value = args[++i];
    } else {
      return failure("Missing value for " + std::string(name));
    }

    if (name == "--root") {
      options.root = value;
    } else if (name == "--listen") {
      options.listen = value;
    } else if (name == "--api-port" || name == "--upload-port") {
      const auto port = parseNumber<std::uint16_t>(value, 0, 65535);
      if (!port) return failure("Not a port number: " + std::string(value));
      (name == "--api-port" ? options.apiPort : options.uploadPort) = *port;
    } else if (name == "--tls-dir") {
      options.tlsDir = value;
    } else if (name == "--tls-name") {
      if (!isHostName(value)) return failure("Not a host name: " + std::string(value));
      // Repeats of --tls-name add up, whereas a repeat of any other option that takes a value
      // replaces the earlier one.
      options.tlsNames.emplace_back(value);
    } else if (name == "--upload-address") {
      if (!isOrigin(value)) return failure("--upload-address takes https://HOST:PORT, not " + std::string(value));
      options.uploadAddress = value;
    } else if (name == "--token-lifetime") {
      // The upper bound is 315360000 seconds, ten years of 365 days.
      const auto seconds = parseNumber<std::int64_t>(value, 1, 10LL * 365 * 24 * 3600);
      if (!seconds) return failure("--token-lifetime must be a whole number of seconds from 1 to ten years");
      options.tokenLifetimeSeconds = *seconds;
    } else if (name == "--device-interval" || name == "--device-expiry") {
      const auto seconds = parseNumber<std::int64_t>(value, 1, 86400);
      if (!seconds) return failure(std::string(name) + " must be a whole number of seconds from 1 to 86400");
      (name == "--device-interval" ? options.deviceIntervalSeconds : options.deviceExpirySeconds) = *seconds;
    } else if (name == "--tls-max") {
      if (value != "1.2" && value != "1.3") return failure("--tls-max takes 1.2 or 1.3, not " + std::string(value));
      // Assigned rather than only switched on, so a later "--tls-max 1.3" undoes an earlier "1.2".
      options.tls12Only = value == "1.2";
    } else if (name == "--client-id") {
      options.clientId = value;
    } else if (name == "--client-secret") {
      options.clientSecret = value;
    } else if (name == "--redirect-uri") {
      options.redirectUri = value;
    } else if (name == "--page-limit") {
      const auto limit = parseNumber<int>(value, 1, 100000);
      if (!limit) return failure("--page-limit must be a whole number from 1 to 100000");
      options.pageLimit = *limit;
    } else if (name == "--write-settings") {
      options.settingsFile = value;
    } else if (name == "--journal") {
      options.journalFile = value;
    } else {
      return failure("Unknown option: " + std::string(name));
    }
  }
  // Has to wait for the end of the loop, as --root may stand anywhere; "--root=" with nothing
  // after it is caught here too.
  if (options.root.empty()) return failure("--root is required");
  if (!options.redirectUri.starts_with("https://") && !options.redirectUri.starts_with("http://"))
    return failure("--redirect-uri must be an http or https address");
  return {std::move(options), {}, 0};
}

}  // namespace diskferry::emulator
