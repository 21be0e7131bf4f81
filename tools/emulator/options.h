#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace diskferry::emulator {

// What the command line asks of one emulator run.
struct Options {
  std::filesystem::path root;
  std::string listen = "127.0.0.1";
  std::uint16_t apiPort = 0;
  std::uint16_t uploadPort = 0;
  std::filesystem::path tlsDir;  // empty: ROOT/.tls
  std::string clientId;          // empty: a fresh random one for this run
  std::string clientSecret;      // empty: a fresh random one for this run
  std::string redirectUri = "https://localhost/";
  int pageLimit = 20;
  bool autoApprove = false;
  std::filesystem::path settingsFile;
  std::filesystem::path journalFile;
};

struct ParsedOptions {
  std::optional<Options> options;  // empty when the run should end at once
  std::string message;             // the usage text or what was wrong
  int exitCode = 0;
};

ParsedOptions parseOptions(int argc, char** argv);

}  // namespace diskferry::emulator
