#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tls_material.h"

namespace diskferry::emulator {

class Router;
class FaultBook;
class Stats;
class Journal;

// What the server hands each request to.
struct Services {
  Router& router;
  FaultBook& faults;
  Stats& stats;
  Journal& journal;
};

// The two HTTPS listeners (the API with OAuth and the control endpoint, and the upload host) and the
// wire between them and the services: request headers as received, bodies streamed, answers written
// by hand so that a fault rule can bend them.
class Server {
 public:
  // Opens both ports (0 picks a free one); throws std::exception with a readable text on failure.
  // tls12Only leaves TLS 1.3 out, as an older server does.
  Server(const std::string& listenAddress, std::uint16_t apiPort, std::uint16_t uploadPort, const TlsMaterial& tls,
         bool tls12Only = false);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // "https://127.0.0.1:P", with the port actually bound.
  std::string apiBase() const;
  std::string uploadBase() const;

  // Serves until SIGTERM or SIGINT. Connections still open then are dropped; their unfinished uploads
  // leave no file.
  void run(Services services);

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace diskferry::emulator
