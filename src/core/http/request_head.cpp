/*
 * Takes an absolute http or https URL apart and assembles the text of a request head, without
 * touching a socket. The two halves meet in Url: parseUrl fills it, and buildRequestHead writes
 * its target into the request line and its host and port into the Host line. Both hand a refusal
 * back as a TransportFailure in the returned variant instead of throwing it, so the caller has to
 * look at which alternative it holds.
 */
#include "http/request_head.h"

#include <algorithm>
#include <cctype>

namespace diskferry {

namespace {

const std::string kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const std::string kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// The parameter is unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
// count as controls.
bool isControl(unsigned char c) { return c < 0x20 || c == 0x7F; }

bool hasControl(const std::string& s) { return std::any_of(s.begin(), s.end(), isControl); }

// True for an empty text too, so parseUrl calls it only once it knows there is a port text.
bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

TransportFailure invalidUrl() {
  return TransportFailure{CURLE_URL_MALFORMAT, TransferStage::Connect, 0, "Invalid URL.", {}};
}

}  // namespace

std::string lowerCase(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::variant<Url, TransportFailure> parseUrl(const std::string& url) {
  Url u;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) return invalidUrl();
  const std::string scheme = lowerCase(url.substr(0, schemeEnd));
  if (scheme == "https") {
    u.https = true;
  } else if (scheme == "http") {
    u.https = false;
  } else {
    // The scheme is shown to the user: only when it cannot break the line it stands on.
    return TransportFailure{CURLE_UNSUPPORTED_PROTOCOL,
                            TransferStage::Connect,
                            0,
                            hasControl(scheme) ? "Unknown protocol." : "Unknown protocol: " + scheme,
                            {}};
  }
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) return invalidUrl();
  const auto authorityBegin = schemeEnd + 3;
  // A query or fragment may follow the host without a slash, so either ends the authority as well.
  const auto authorityEnd = url.find_first_of("/?#", authorityBegin);
  const std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
  // With user:pw@host the split at the first colon below would take "user" for the host.
  if (authority.empty() || authority.find('@') != std::string::npos) return invalidUrl();

  std::string portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) return invalidUrl();
    u.host = authority.substr(0, close + 1);
    // After the closing bracket there may be nothing or a colon with the port.
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return invalidUrl();
      portText = authority.substr(close + 2);
    }
  } else {
    // Splitting at the first colon leaves any further one in the port text, where the digit check
    // refuses it: a:1:2 gives "1:2".
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty() || u.host == "[]") return invalidUrl();
  if (!portText.empty()) {
    // At most five digits reach stoi, so it can neither throw nor overflow; 99999 still gets that
    // far and fails the range check.
    if (portText.size() > 5 || !allDigits(portText)) return invalidUrl();
    u.port = std::stoi(portText);
    if (u.port < 1 || u.port > 65535) return invalidUrl();
  }

  std::string rest = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
  rest = rest.substr(0, rest.find('#'));  // a fragment never goes on the wire
  // The target has to start with a slash: an empty rest becomes "/", and ?x=1 becomes /?x=1.
  if (rest.empty() || rest.front() == '?') rest = "/" + rest;
  u.target = rest;
  u.path = rest.substr(0, rest.find('?'));
  return u;
}

std::variant<std::string, TransportFailure> buildRequestHead(const std::string& method, const Url& url,
                                                             std::optional<std::int64_t> bodySize,
                                                             const HeaderList& custom, const std::string& cookie,
                                                             bool ownAccept) {
  // The detail names the header but leaves its value out.
  const auto refused = [](const std::string& name) {
    return TransportFailure{CURLE_BAD_FUNCTION_ARGUMENT,
                            TransferStage::Connect,
                            0,
                            hasControl(name) ? "Invalid header line." : "Invalid header line: " + name,
                            {}};
  };
  HeaderList lines = custom;
  // Replaces the value in place when the name is already in the list, whatever its case, so the
  // custom order stays; otherwise the line goes to the end.
  const auto own = [&lines](const std::string& name, const std::string& value) {
    const auto at =
        std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return lowerCase(line.first) == lowerCase(name); });
    if (at != lines.end())
      at->second = value;
    else
      lines.emplace_back(name, value);
  };
  own("Host", url.port == 443 ? url.host : url.host + ":" + std::to_string(url.port));
  if (!ownAccept) own("Accept", kAccept);
  own("User-Agent", kUserAgent);
  if (!cookie.empty()) lines.emplace_back("Cookie", cookie);
  // Url is a plain struct that can be filled without parseUrl, so the target is checked here
  // again; a blank would end it early in the request line.
  if (hasControl(url.target) || url.target.find(' ') != std::string::npos) return invalidUrl();

  std::string head = method + " " + url.target + " HTTP/1.1\r\n";
  // A size of 0 still writes Content-Length: 0; the line is left out only when no size is given.
  if (bodySize) head += "Content-Length: " + std::to_string(*bodySize) + "\r\n";
  for (const auto& [name, value] : lines) {
    if (hasControl(name) || hasControl(value)) return refused(name);
    head += name + ": " + value + "\r\n";
  }
  head += "\r\n";
  return head;
}

}  // namespace diskferry
