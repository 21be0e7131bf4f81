#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace diskferry::emulator {

// What the command line asks of one emulator run.
struct Options {
  std::filesystem::path root;
  std::string listen = "127.0.0.1";
  std::uint16_t apiPort = 0;
  std::uint16_t uploadPort = 0;
  std::filesystem::path tlsDir;       // empty: ROOT/.tls
  std::vector<std::string> tlsNames;  // host names the server certificate is valid for besides localhost
  std::string uploadAddress;          // empty: the upload port's own address
  bool tls12Only = false;             // --tls-max 1.2: no TLS 1.3, as an older server
  std::string clientId;               // empty: a fresh random one for this run
  std::string clientSecret;           // empty: a fresh random one for this run
  std::string redirectUri = "https://localhost/";
  int pageLimit = 20;
  bool autoApprove = false;
  std::int64_t tokenLifetimeSeconds = 31536000;
  bool rotateRefreshTokens = false;
  std::int64_t deviceIntervalSeconds = 5;  // the device flow's poll interval
  std::int64_t deviceExpirySeconds = 600;  // and how long its codes live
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
