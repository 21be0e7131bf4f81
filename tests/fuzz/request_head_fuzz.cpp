// The URL splitter and the request head built from what it gives: the upload address comes from the
// service, and so can be anything. The first byte chooses the method, the body size and the name of
// one custom header; the rest is the URL, the header's value and the Cookie value, cut at NUL bytes.
// Checked: a URL taken apart has a host, a port in range and a target that begins with "/" and holds
// no blank, control character or fragment, and the same URL written back from its parts reads the
// same; a head built holds no line break but its own line ends, begins with the request line, names
// one Host and carries Content-Length exactly when there is a body; a refusal's text fits on one line.

#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http/request_head.h"
#include "http/transport_failure.h"

namespace {

using diskferry::HeaderList;
using diskferry::TransportFailure;
using diskferry::Url;

void check(bool condition) {
  if (!condition) std::abort();
}

bool controlFree(std::string_view text, bool blankToo) {
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || (blankToo && u == ' ')) return false;
  }
  return true;
}

void checkRefusal(const TransportFailure& failure) { check(controlFree(failure.detail, false)); }

void checkUrl(const Url& url) {
  check(!url.host.empty() && controlFree(url.host, true));
  check(url.port >= 1 && url.port <= 65535);
  check(!url.target.empty() && url.target.front() == '/' && controlFree(url.target, true));
  check(url.target.find('#') == std::string::npos);
  check(url.path == url.target.substr(0, url.target.find('?')));

  const std::string again =
      std::string(url.https ? "https://" : "http://") + url.host + ":" + std::to_string(url.port) + url.target;
  const auto reread = diskferry::parseUrl(again);
  const Url* same = std::get_if<Url>(&reread);
  check(same && same->https == url.https && same->host == url.host && same->port == url.port &&
        same->target == url.target && same->path == url.path);
}

void checkHead(const std::string& head, const std::string& method, const Url& url,
               std::optional<std::int64_t> bodySize) {
  check(head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0);
  int hosts = 0;
  int lengths = 0;
  std::size_t from = 0;
  for (bool first = true; from < head.size() - 2; first = false) {
    const std::size_t end = head.find("\r\n", from);
    const std::string_view line(head.data() + from, end - from);
    from = end + 2;
    check(controlFree(line, false));
    if (first) {
      check(line == method + " " + url.target + " HTTP/1.1");
      continue;
    }
    check(line.find(": ") != std::string_view::npos);
    const std::string name = diskferry::lowerCase(std::string(line.substr(0, line.find(": "))));
    if (name == "host") {
      ++hosts;
      check(line.substr(6) == (url.port == 443 ? url.host : url.host + ":" + std::to_string(url.port)));
    }
    if (name == "content-length") ++lengths;
  }
  check(hosts == 1);
  check(lengths == (bodySize ? 1 : 0));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The names are the program's own; only what the service or the user gives is fuzzed.
  static const char* const kNames[] = {"Authorization", "Accept", "host", "USER-AGENT", "Content-Type", "X-Request-Id"};
  static const std::optional<std::int64_t> kBodySizes[] = {std::nullopt, 0, 5'000'000'000, INT64_MAX};
  const std::uint8_t options = data[0];
  const std::string method = (options & 1) ? "PUT" : "GET";
  const std::optional<std::int64_t> bodySize = kBodySizes[(options >> 1) & 3];
  const char* const name = kNames[(options >> 3) % std::size(kNames)];

  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nextPart = [&rest] {
    const std::size_t end = rest.find('\0');
    const std::string part(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
  };
  const std::string address = nextPart();
  const std::string value = nextPart();
  const std::string cookie = nextPart();

  const auto parsed = diskferry::parseUrl(address);
  if (const TransportFailure* failure = std::get_if<TransportFailure>(&parsed)) {
    checkRefusal(*failure);
    return 0;
  }
  const Url& url = std::get<Url>(parsed);
  checkUrl(url);

  const HeaderList custom = value.empty() ? HeaderList{} : HeaderList{{name, value}};
  const auto head = diskferry::buildRequestHead(method, url, bodySize, custom, cookie);
  if (const TransportFailure* failure = std::get_if<TransportFailure>(&head))
    checkRefusal(*failure);
  else
    checkHead(std::get<std::string>(head), method, url, bodySize);
  return 0;
}
