#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "http/transport_failure.h"

namespace diskferry {

// An absolute http(s) URL taken apart for the wire.
struct Url {
  bool https = true;
  std::string host;  // as written, brackets kept for an IPv6 literal
  int port = 443;
  std::string target;  // path and query exactly as they stand
  std::string path;    // path alone, for cookies
};

// Splits an absolute http(s) URL. Nothing after the host is encoded, decoded or normalised.
// Control characters and blanks are refused: they would let a URL given by the service write
// lines of its own into the request.
std::variant<Url, TransportFailure> parseUrl(const std::string& url);

// The text in ASCII lower case: host names and header names compare without regard to case.
std::string lowerCase(std::string text);

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The request head as it goes on the wire, in one piece: the request line, Content-Length when
// the request has a body, the custom list with the client's Host, Accept and User-Agent set by
// name (a custom Accept stays when ownAccept), then Cookie when cookie is not empty. A name or value
// holding a control character is refused whole, so that no line of the head can carry another.
std::variant<std::string, TransportFailure> buildRequestHead(const std::string& method, const Url& url,
                                                             std::optional<std::int64_t> bodySize,
                                                             const HeaderList& custom, const std::string& cookie,
                                                             bool ownAccept = false);

}  // namespace diskferry
