#pragma once

#include <curl/curl.h>

#include <QString>
#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "http/request_head.h"
#include "http/response_reader.h"
#include "http/transport_failure.h"

namespace diskferry {

class HttpError;
class TlsSessions;
class TrustStore;

// What a new connection needs besides its address: the connect time-out, the one trust store (for
// https), where libcurl writes its own description of a failure, and the TLS sessions it may resume
// and keep (those of the owner of the trust store, which forgets them when its trust changes).
struct ConnectionSetup {
  int connectTimeoutMs = 30000;
  TrustStore* trust = nullptr;
  char* errorBuffer = nullptr;
  const TlsSessions* sessions = nullptr;
};

// Every option of a new connection's libcurl handle is set here, for the blocking client's
// connections and the lanes' alike: connect only (the program frames HTTP itself), no proxy, no
// signals, the connect time-out, TLS 1.2 or later verified against the trust store alone, host
// name checked, sessions resumed from the owner's cache. The trust store's problem, when it has one, comes back as the connection's failure.
std::optional<TransportFailure> setUpConnection(CURL* handle, const Url& url, const ConnectionSetup& setup);

// Whether a kept connection may carry the next request: nothing is waiting unread and the service
// has not closed it meanwhile. A TLS record that is not data (a session ticket) leaves it usable.
bool keptConnectionUsable(CURL* handle, curl_socket_t socket, const std::string& received);

// What one read from a connection gave.
enum class Received { Data, Closed, Again, Failed };

// Reads what the connection has into buffer (at most size bytes; count receives how many). A TLS
// connection dropped without its closing message counts as closed; a failure fills failure for stage.
Received receiveSome(CURL* handle, char* buffer, std::size_t size, std::size_t& count, TransferStage stage,
                     const char* errorBuffer, TransportFailure& failure);

// The failure of a send that libcurl refused for another reason than a full socket.
TransportFailure sendFailure(CURL* handle, const char* errorBuffer);

// The text of a successful answer's body, in the charset its Content-Type names (Latin-1 without one).
QString decodeBody(const std::string& body, const std::string& contentType);

// A refused answer (not 2xx) as the error every request throws for it.
HttpError refusedAnswer(const ResponseReader::Head& head);

std::string lowerCase(std::string text);

// The connection for a request to url among kept ones (each with https, host, port, serves(url) and
// lastUse): the one that serves url while usable(connection) says it may carry the request, or a new
// one from make(), added to the pool (second: true), once the one that serves url but may not carry it
// and, in a pool of `most` already, the one that has waited longest since its last request have gone
// through drop. The connection is marked as used by request number `request`.
template <typename Connection, typename Usable, typename Drop, typename Make>
std::pair<Connection*, bool> connectionFor(std::vector<std::unique_ptr<Connection>>& pool, const Url& url,
                                           std::size_t most, std::uint64_t request, Usable usable, Drop drop,
                                           Make make) {
  const auto kept = std::find_if(pool.begin(), pool.end(), [&url](const auto& c) { return c->serves(url); });
  if (kept != pool.end() && usable(**kept)) {
    (*kept)->lastUse = request;
    return {kept->get(), false};
  }
  if (kept != pool.end()) drop(kept);
  if (pool.size() >= most)
    drop(std::min_element(pool.begin(), pool.end(),
                          [](const auto& a, const auto& b) { return a->lastUse < b->lastUse; }));
  std::unique_ptr<Connection> fresh = make();
  fresh->https = url.https;
  fresh->host = lowerCase(url.host);
  fresh->port = url.port;
  fresh->lastUse = request;
  pool.push_back(std::move(fresh));
  return {pool.back().get(), true};
}

}  // namespace diskferry
