#include "options.h"

#include <charconv>
#include <string_view>
#include <vector>

namespace diskferry::emulator {

namespace {

constexpr std::string_view kUsage =
    "Usage: diskferry-emulator --root DIR [--listen 127.0.0.1] [--api-port 0] [--upload-port 0]\n"
    "                          [--tls-dir DIR] [--client-id ID] [--client-secret S] [--redirect-uri URI]\n"
    "                          [--page-limit 20] [--auto-approve] [--write-settings FILE] [--journal FILE]\n"
    "\n"
    "A local HTTPS stand-in for the disk service and its OAuth service. Port 0 picks a free port.\n"
    "Without --client-id or --client-secret a random value is made for the run; --write-settings\n"
    "writes a settings file for the program that points at this emulator.\n";

ParsedOptions failure(std::string text) { return {std::nullopt, std::move(text) + "\n\n" + std::string(kUsage), 2}; }

template <typename Int>
std::optional<Int> parseNumber(std::string_view text, Int low, Int high) {
  Int value{};
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return std::nullopt;
  return value;
}

}  // namespace

ParsedOptions parseOptions(int argc, char** argv) {
  Options options;
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    std::optional<std::string_view> inlineValue;
    if (const auto eq = name.find('='); name.starts_with("--") && eq != std::string_view::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "--help" || name == "-h") return {std::nullopt, std::string(kUsage), 0};
    if (name == "--auto-approve") {
      if (inlineValue) return failure("--auto-approve takes no value");
      options.autoApprove = true;
      continue;
    }
    std::string_view value;
    if (inlineValue) {
      value = *inlineValue;
    } else if (i + 1 < args.size()) {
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
  if (options.root.empty()) return failure("--root is required");
  if (!options.redirectUri.starts_with("https://") && !options.redirectUri.starts_with("http://"))
    return failure("--redirect-uri must be an http or https address");
  return {std::move(options), {}, 0};
}

}  // namespace diskferry::emulator
