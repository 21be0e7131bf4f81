#pragma once

#include <curl/curl.h>

#include <QString>
#include <optional>
#include <string>

#include "disk/request_head.h"
#include "disk/response_reader.h"
#include "disk/transport_failure.h"

namespace diskferry {

class HttpError;
class TrustStore;

// What a new connection needs besides its address: the connect time-out, the one trust store (for
// https) and where libcurl writes its own description of a failure.
struct ConnectionSetup {
  int connectTimeoutMs = 30000;
  TrustStore* trust = nullptr;
  char* errorBuffer = nullptr;
};

// Every option of a new connection's libcurl handle is set here, for the blocking client's
// connections and the lanes' alike: connect only (the program frames HTTP itself), no proxy, no
// signals, the connect time-out, TLS 1.2 or later verified against the trust store alone, host
// name checked. The trust store's problem, when it has one, comes back as the connection's failure.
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

}  // namespace diskferry
