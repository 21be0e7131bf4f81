#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace diskferry {

// The client's cookie store (RFC 6265): what answers set is sent back to the hosts and paths it
// belongs to. Kept in memory for the run only.
class CookieJar {
 public:
  // One "Set-Cookie" value received from host for the request path.
  void store(const std::string& setCookie, const std::string& host, const std::string& requestPath,
             std::time_t now = std::time(nullptr));
  // The "Cookie" value for a request, empty when no stored cookie applies.
  std::string header(const std::string& host, const std::string& requestPath, bool secure,
                     std::time_t now = std::time(nullptr)) const;

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool persistent = false;
    std::time_t expires = 0;
    std::uint64_t created = 0;
  };
  std::vector<Cookie> m_cookies;
  std::uint64_t m_next = 0;
};

}  // namespace diskferry
