// The cookie store over any Set-Cookie values. Each input line is one value; its first byte
// chooses the host that sets it, the request path and the hosts asked afterwards. Checked: the
// Cookie value of any request is visible ASCII only (it cannot break its header line), holds no
// cookie over the size limit and no more cookies than one site may keep, and the store stays
// within its limits.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/cookie_jar.h"

namespace {

using diskferry::CookieJar;

void check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* kHosts[] = {
    "cloud-api.example.com", "up.example.com", "example.com", "com", "localhost", "127.0.0.1", "[::1]",
    "a.shop.example.co.uk"};
constexpr const char* kPaths[] = {"/", "/v1/disk/resources", "/upload-target/x", ""};

void checkHeader(const std::string& cookie) {
  std::size_t count = cookie.empty() ? 0 : 1;
  std::size_t pairStart = 0;
  for (std::size_t i = 0; i < cookie.size(); ++i) {
    const auto c = static_cast<unsigned char>(cookie[i]);
    check(c >= 0x20 && c < 0x7F);
    if (cookie.compare(i, 2, "; ") == 0) {
      check(i - pairStart <= CookieJar::kMaxCookieSize + 1);
      pairStart = i + 2;
      ++count;
    }
  }
  check(cookie.size() - pairStart <= CookieJar::kMaxCookieSize + 1);
  check(count <= CookieJar::kMaxPerSite);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  CookieJar jar;
  std::time_t now = 1'700'000'000;
  std::size_t from = 0;
  while (from < input.size()) {
    std::size_t end = input.find('\n', from);
    if (end == std::string::npos) end = input.size();
    const std::string line = input.substr(from, end - from);
    from = end + 1;
    if (line.empty()) continue;
    const auto choice = static_cast<unsigned char>(line[0]);
    jar.store(line.substr(1), kHosts[choice % 8], kPaths[(choice >> 3) % 4], now);
    now += (choice >> 5);
    check(jar.size() <= CookieJar::kMaxCookies);
    for (const char* host : kHosts)
      for (const char* path : kPaths) {
        checkHeader(jar.header(host, path, true, now));
        checkHeader(jar.header(host, path, false, now));
      }
  }
  return 0;
}
