#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace diskferry {

// The client's cookie store (RFC 6265): what answers set is sent back to the hosts and paths it
// belongs to. Kept in memory for the run only, and bounded as browsers bound theirs.
class CookieJar {
 public:
  // A cookie whose name and value together are longer than this is not stored.
  static constexpr std::size_t kMaxCookieSize = 4096;
  // At most this many cookies for one site (a registrable domain such as example.com, or a host
  // that has none such as an address): a new one pushes out the one set longest ago.
  static constexpr std::size_t kMaxPerSite = 180;
  // At most this many cookies in all, by the same rule.
  static constexpr std::size_t kMaxCookies = 3000;

  // The "Cookie" header holds at most this many bytes: beyond it the cookies set longest ago are left
  // out, so that a site that floods its cookies cannot swell every request.
  static constexpr std::size_t kMaxHeader = 8192;

  // One "Set-Cookie" value received from host for the request path.
  void store(const std::string& setCookie, const std::string& host, const std::string& requestPath,
             std::time_t now = std::time(nullptr));
  // The "Cookie" value for a request, empty when no stored cookie applies.
  std::string header(const std::string& host, const std::string& requestPath, bool secure,
                     std::time_t now = std::time(nullptr)) const;
  // How many cookies are stored.
  std::size_t size() const { return m_cookies.size(); }

 private:
  struct Cookie {
    std::string name;
    std::string value;
    std::string domain;
    std::string site;
    std::string path;
    bool hostOnly = true;
    bool secure = false;
    bool persistent = false;
    std::time_t expires = 0;
    std::uint64_t created = 0;
    std::uint64_t lastSet = 0;
  };
  void makeRoom(const std::string& site, std::time_t now);

  std::vector<Cookie> m_cookies;
  std::uint64_t m_next = 0;
};

}  // namespace diskferry
