#pragma once

#include <memory>
#include <string_view>
#include <variant>

#include "disk_api.h"
#include "faults.h"
#include "http_message.h"
#include "oauth.h"
#include "stats.h"
#include "uploads.h"

namespace diskferry::emulator {

enum class Port { Api, Upload };

std::string_view portName(Port port);

// Where a request goes, known as soon as its header has arrived.
struct Route {
  std::string_view kind;   // the counter it is counted under in the stats
  bool control = false;    // the control endpoint: no journal, no faults
  bool keepsBody = false;  // a small form or JSON body the answer needs
  bool upload = false;     // a body to be stored as a file
};

// Sends each request to the service that answers it: the disk API, the OAuth service and the control
// endpoint on the API port, the upload addresses on the upload port.
//
// The control endpoint: POST/DELETE /_emulator/faults, GET /_emulator/stats, and
// POST /_emulator/expire-tokens, which ends every access token issued so far.
class Router {
 public:
  Router(DiskApi& api, OAuth& oauth, Uploads& uploads, FaultBook& faults, Stats& stats);

  Route classify(Port port, const Request& request) const;
  // A PUT to an upload address: the upload that takes the body, or the answer when the address is no good.
  std::variant<std::unique_ptr<IncomingUpload>, Response> beginUpload(const Request& request);
  // Every other request, once its body (if kept) has arrived.
  Response respond(Port port, const Request& request);

  // While an upload's answer is held back by a fault rule, its operation reads in progress.
  void holdOperation(const std::string& operationId) { m_uploads.hold(operationId); }
  void releaseOperation(const std::string& operationId) { m_uploads.release(operationId); }

 private:
  Response control(const Request& request);

  DiskApi& m_api;
  OAuth& m_oauth;
  Uploads& m_uploads;
  FaultBook& m_faults;
  Stats& m_stats;
};

}  // namespace diskferry::emulator
