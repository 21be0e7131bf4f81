/*
 * Checks against tables of exact strings how a URL is taken apart and how a request's head is put
 * together from the parts. Both parseUrl and buildRequestHead answer with a variant of a result or
 * a failure, and a helper for each flattens it into one string, so a row expects success and
 * failure in the same way. The second table gets its URLs from parseUrl, so a change in parsing
 * can show up there too. The rows share no state that changes, so their order is free.
 */
#include "http/request_head.h"

#include <gtest/gtest.h>

namespace diskferry {
namespace {

// "https host port target path", or "failed: " and the failure text.
std::string described(const std::variant<Url, TransportFailure>& result) {
  // get_if gives null when the variant holds a Url, so asking for the failure first means the
  // std::get below cannot throw.
  if (const auto* failure = std::get_if<TransportFailure>(&result)) return "failed: " + failureText(*failure);
  const Url& u = std::get<Url>(result);
  return std::string(u.https ? "https " : "http ") + u.host + " " + std::to_string(u.port) + " " + u.target + " " +
         u.path;
}

TEST(ParseUrl, Table) {
  const struct {
    const char* name;
    std::string url;
    std::string expected;
  } cases[] = {
      {"https without port", "https://cloud-api.example.com/v1/disk?path=/a%20b",
       "https cloud-api.example.com 443 /v1/disk?path=/a%20b /v1/disk"},
      {"http with port", "http://127.0.0.1:8080/x", "http 127.0.0.1 8080 /x /x"},
      {"scheme in capitals", "HTTPS://h/", "https h 443 / /"},
      {"port 443 unless named, also for http", "http://h/p", "http h 443 /p /p"},
      {"empty port", "https://h:/p", "https h 443 /p /p"},
      {"no path", "https://h", "https h 443 / /"},
      {"query without path", "https://h?q=1", "https h 443 /?q=1 /"},
      {"fragment never goes out", "https://h/p?q#frag", "https h 443 /p?q /p"},
      {"escapes stay as they are", "https://h/a%2Fb/../c?x=%41", "https h 443 /a%2Fb/../c?x=%41 /a%2Fb/../c"},
      {"IPv6 literal", "https://[::1]:8443/p", "https [::1] 8443 /p /p"},
      {"IPv6 literal without port", "https://[2001:db8::1]/", "https [2001:db8::1] 443 / /"},
      {"IPv6 literal unclosed", "https://[::1/p", "failed: Invalid URL."},
      {"IPv6 literal followed by junk", "https://[::1]x/p", "failed: Invalid URL."},
      {"empty IPv6 literal", "https://[]/", "failed: Invalid URL."},
      {"unknown scheme", "ftp://h/f", "failed: Unknown protocol: ftp"},
      {"unknown scheme with a line break is not echoed", "ft\rp://h/f", "failed: Unknown protocol."},
      {"no scheme", "cloud-api.example.com/v1", "failed: Invalid URL."},
      {"empty host", "https:///p", "failed: Invalid URL."},
      {"user information", "https://user:pw@h/", "failed: Invalid URL."},
      {"port not a number", "https://h:44x/", "failed: Invalid URL."},
      {"port 0", "https://h:0/", "failed: Invalid URL."},
      {"port beyond range", "https://h:65536/", "failed: Invalid URL."},
      {"blank", "https://h/a b", "failed: Invalid URL."},
      {"line break", "https://h/a\r\nX-Evil: 1", "failed: Invalid URL."},
      {"NUL", std::string("https://h/a\0b", 13), "failed: Invalid URL."},
      {"DEL", "https://h/a\x7f", "failed: Invalid URL."},
  };
  for (const auto& c : cases) EXPECT_EQ(described(parseUrl(c.url)), c.expected) << c.name;
}

std::string headOrFailure(const std::variant<std::string, TransportFailure>& result) {
  if (const auto* failure = std::get_if<TransportFailure>(&result)) return "failed: " + failureText(*failure);
  return std::get<std::string>(result);
}

TEST(BuildRequestHead, Table) {
  // std::get throws if parseUrl answers with a failure, which ends the test before the first row
  // is tried.
  const Url api = std::get<Url>(parseUrl("https://cloud-api.example.com/v1/disk/resources?path=/"));
  const Url local = std::get<Url>(parseUrl("http://127.0.0.1:8080/up"));
  const std::string own =
      "Host: cloud-api.example.com\r\n"
      "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
      "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";
  const struct {
    const char* name;
    std::string method;
    Url url;
    // No value and 0 are different cases: nullopt writes no Content-Length line, while 0 writes
    // "Content-Length: 0" straight after the request line.
    std::optional<std::int64_t> bodySize;
    // Lines go out in the order given. A custom accept keeps its place and its spelling but gets
    // the client's value, and no second Accept follows. A bad value is reported with the header's
    // name, but a bad name is left out of the failure text.
    HeaderList custom;
    // Empty means that no Cookie line is written. Control characters in it fail the whole head, as
    // they do in a custom value. The NUL row gives the length 5 so that the bytes after the NUL
    // are kept.
    std::string cookie;
    std::string expected;
  } cases[] = {
      {"GET with the client's own lines",
       "GET",
       api,
       std::nullopt,
       {},
       "",
       "GET /v1/disk/resources?path=/ HTTP/1.1\r\n" + own + "\r\n"},
      {"custom lines first, Accept replaced where it stands, Cookie last",
       "GET",
       api,
       std::nullopt,
       {{"Authorization", "OAuth t"}, {"accept", "*/*"}},
       "sid=1",
       "GET /v1/disk/resources?path=/ HTTP/1.1\r\nAuthorization: OAuth t\r\n"
       "accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
       "Host: cloud-api.example.com\r\nUser-Agent: Mozilla/3.0 (compatible; Indy Library)\r\nCookie: sid=1\r\n\r\n"},
      {"PUT gives its length first; a port other than 443 is named",
       "PUT",
       local,
       0,
       {},
       "",
       "PUT /up HTTP/1.1\r\nContent-Length: 0\r\nHost: 127.0.0.1:8080\r\n"
       "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n"
       "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n\r\n"},
      {"line break in a value",
       "GET",
       api,
       std::nullopt,
       {{"Authorization", "OAuth x\r\nX-Evil: 1"}},
       "",
       "failed: Invalid header line: Authorization"},
      {"tab in a value", "GET", api, std::nullopt, {{"X-A", "a\tb"}}, "", "failed: Invalid header line: X-A"},
      {"line break in a name is not echoed",
       "GET",
       api,
       std::nullopt,
       {{"X\r\nY", "1"}},
       "",
       "failed: Invalid header line."},
      {"NUL in the cookie",
       "GET",
       api,
       std::nullopt,
       {},
       std::string("a=v\0x", 5),
       "failed: Invalid header line: Cookie"},
      {"CR in the cookie",
       "GET",
       api,
       std::nullopt,
       {},
       "a=v1\rX-Injected: yes",
       "failed: Invalid header line: Cookie"},
      {"DEL in a value", "GET", api, std::nullopt, {{"X-A", "\x7f"}}, "", "failed: Invalid header line: X-A"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(headOrFailure(buildRequestHead(c.method, c.url, c.bodySize, c.custom, c.cookie)), c.expected) << c.name;
}

}  // namespace
}  // namespace diskferry
