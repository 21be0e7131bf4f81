// diskferry-emulator: a local HTTPS stand-in for the disk service and its OAuth service.

#include <csignal>
#include <exception>
#include <iostream>

#include "disk_api.h"
#include "faults.h"
#include "journal.h"
#include "oauth.h"
#include "options.h"
#include "properties.h"
#include "random_text.h"
#include "router.h"
#include "server.h"
#include "settings_file.h"
#include "stats.h"
#include "storage.h"
#include "tls_material.h"
#include "uploads.h"

namespace fs = std::filesystem;
using namespace diskferry::emulator;

namespace {

// Accepts the whole 127.x.x.x range by its text. The name "localhost" would fail here, so run
// replaces it before asking.
bool isLoopback(const std::string& address) { return address.starts_with("127.") || address == "::1"; }

// Builds the parts in order of need and serves until the server's run returns. Locals are
// destroyed in reverse order, so the router goes before the services it was given.
int run(const Options& options) {
  fs::create_directories(options.root);
  Storage storage(options.root);
  const fs::path tlsDir = options.tlsDir.empty() ? options.root / ".tls" : options.tlsDir;
  // By default the TLS folder lies inside the served root, so storage is told of it before
  // anything is served.
  storage.hide(tlsDir);
  const TlsMaterial tls = prepareTlsMaterial(tlsDir, options.tlsNames);

  const std::string listen = options.listen == "localhost" ? "127.0.0.1" : options.listen;
  // Created ahead of the services, because the upload and API addresses they receive are asked
  // from it.
  Server server(listen, options.apiPort, options.uploadPort, tls, options.tls12Only);
  if (!isLoopback(listen))
    std::clog << "diskferry-emulator: listening on " << listen
              << ", beyond this computer: anyone who reaches it can sign in and write into " << options.root
              << std::endl;

  OAuthSettings oauthSettings{options.clientId,
                              options.clientSecret,
                              options.redirectUri,
                              options.autoApprove,
                              std::chrono::seconds(options.tokenLifetimeSeconds),
                              options.rotateRefreshTokens,
                              std::chrono::seconds(options.deviceIntervalSeconds),
                              std::chrono::seconds(options.deviceExpirySeconds)};
  // Credentials not given are drawn anew at each start. The ready line does not show them; the
  // settings file written below carries them to the client.
  if (oauthSettings.clientId.empty()) oauthSettings.clientId = randomHex(16);
  if (oauthSettings.clientSecret.empty()) oauthSettings.clientSecret = randomHex(16);

  Properties properties(storage.stateFolder() / "custom_properties.jsonl");
  const std::string uploadAddress = options.uploadAddress.empty() ? server.uploadBase() : options.uploadAddress;
  Uploads uploads(storage, properties, uploadAddress);
  DiskApi api(storage, uploads, properties, server.apiBase(), options.pageLimit);
  OAuth oauth(oauthSettings);
  FaultBook faults;
  Stats stats;
  Journal journal(options.journalFile);
  Router router(api, oauth, uploads, faults, stats);

  if (!options.settingsFile.empty())
    writeSettingsFile(options.settingsFile, {server.apiBase(), oauthSettings.clientId, oauthSettings.clientSecret,
                                             oauthSettings.redirectUri, tls.caCertificate});

  // Printed after the settings file is written, so a script that waits for "ready" can read that
  // file at once. std::endl flushes, which a pipe needs to pass the line on while the program
  // runs.
  std::cout << "ready api=" << server.apiBase() << " upload=" << server.uploadBase()
            << " ca=" << fs::absolute(tls.caCertificate).string() << std::endl;
  server.run({router, faults, stats, journal});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Writing to a connection the peer has closed raises SIGPIPE, which would end the process;
  // ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  const ParsedOptions parsed = parseOptions(argc, argv);
  // No options means there is nothing to run: exit code 0 sends the message to standard output,
  // any other to standard error.
  if (!parsed.options) {
    (parsed.exitCode == 0 ? std::cout : std::cerr) << parsed.message;
    return parsed.exitCode;
  }
  try {
    return run(*parsed.options);
  } catch (const std::exception& error) {
    std::cerr << "diskferry-emulator: " << error.what() << std::endl;
    return 1;
  }
}
