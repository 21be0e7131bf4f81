/*
 * Keeps the cookies that servers set and picks those that go back with a request. The store method
 * parses one Set-Cookie value, checks its domain against the sending host and replaces the entry
 * with the same name, domain and path, or just removes that entry when the new cookie has already
 * expired. The header method filters the same list by expiry, host, path and secure flag, then
 * sorts and joins what is left. Both lower the host's case first, so hosts and domains can be
 * compared exactly. Expired cookies are skipped by header, not erased, as it is const.
 */
#include "disk/cookie_jar.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace diskferry {

namespace {

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool isIpAddress(const std::string& host) {
  unsigned char buf[16];
  std::string bare = host;
  if (bare.size() > 2 && bare.front() == '[' && bare.back() == ']') bare = bare.substr(1, bare.size() - 2);
  return inet_pton(AF_INET, bare.c_str(), buf) == 1 || inet_pton(AF_INET6, bare.c_str(), buf) == 1;
}

// The suffix must follow a dot: for "example.com", "a.example.com" matches and "badexample.com"
// doesn't. An IP address matches only itself, because its parts are not parent domains. The size
// check also keeps the subtractions below from wrapping.
bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (isIpAddress(host) || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Drops the last segment: "/a/b" gives "/a", and "/a" gives "/".
std::string defaultPath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto slash = requestPath.rfind('/');
  return slash == 0 ? "/" : requestPath.substr(0, slash);
}

bool pathMatch(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  // Here requestPath is longer than cookiePath, so the index is in range. "/a" covers "/a/b" but
  // not "/ab". cookiePath must not be empty because of back(); store guarantees that by saving
  // only paths that begin with '/'.
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

}  // namespace

void CookieJar::store(const std::string& setCookie, const std::string& hostIn, const std::string& requestPath,
                      std::time_t now) {
  const std::string host = lower(hostIn);
  const auto semicolon = setCookie.find(';');
  const std::string pair = setCookie.substr(0, semicolon);
  const auto equals = pair.find('=');
  if (equals == std::string::npos) return;
  Cookie c;
  c.name = trim(pair.substr(0, equals));
  c.value = trim(pair.substr(equals + 1));
  if (c.name.empty()) return;

  bool maxAgeSeen = false;
  std::string domainAttr;
  std::string pathAttr;
  // On each pass pos stands on the ';' before the next attribute; a value without attributes skips
  // the loop.
  std::size_t pos = semicolon;
  while (pos != std::string::npos) {
    const auto next = setCookie.find(';', pos + 1);
    const std::string av = setCookie.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    const auto eq = av.find('=');
    const std::string name = lower(trim(av.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : trim(av.substr(eq + 1));
    // Max-Age wins over Expires in either order: it overwrites an earlier date, and maxAgeSeen
    // shuts out a later one. A date that can't be parsed changes nothing.
    if (name == "expires" && !maxAgeSeen) {
      const std::time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) {
        c.persistent = true;
        c.expires = when;
      }
    } else if (name == "max-age") {
      const bool digits = !value.empty() && std::all_of(value.begin() + (value[0] == '-' ? 1 : 0), value.end(),
                                                        [](unsigned char ch) { return std::isdigit(ch); });
      // pos has already moved on, so skipping a malformed attribute can't repeat it.
      if (!digits || value == "-") continue;
      maxAgeSeen = true;
      c.persistent = true;
      if (value[0] == '-') {
        c.expires = 0;
      } else {
        // More than 12 digits become int's maximum, so stoll never gets a number it can't hold.
        // Zero gives an expiry of 0, which the check at the end treats as past.
        const long long seconds = value.size() > 12 ? std::numeric_limits<int>::max() : std::stoll(value);
        c.expires = seconds > 0 ? now + static_cast<std::time_t>(seconds) : 0;
      }
    } else if (name == "domain") {
      domainAttr = lower(value);
      if (!domainAttr.empty() && domainAttr.front() == '.') domainAttr.erase(0, 1);
    } else if (name == "path") {
      pathAttr = value;
    } else if (name == "secure") {
      c.secure = true;
    }
  }

  if (domainAttr.empty()) {
    c.domain = host;
  } else {
    // A host may set cookies only for itself and the domains above it.
    if (!domainMatch(host, domainAttr)) return;
    c.domain = domainAttr;
    c.hostOnly = false;
  }
  c.path = pathAttr.empty() || pathAttr.front() != '/' ? defaultPath(requestPath) : pathAttr;

  const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& old) {
    return old.name == c.name && old.domain == c.domain && old.path == c.path;
  });
  // A replacement inherits the old creation number and so keeps its place among cookies with
  // equally long paths. The number has to be read before the erase, which invalidates the
  // iterator.
  c.created = same != m_cookies.end() ? same->created : m_next++;
  if (same != m_cookies.end()) m_cookies.erase(same);
  if (c.persistent && c.expires <= now) return;  // an expiry in the past deletes the cookie
  m_cookies.push_back(std::move(c));
}

std::string CookieJar::header(const std::string& hostIn, const std::string& requestPath, bool secure,
                              std::time_t now) const {
  const std::string host = lower(hostIn);
  const std::string path = requestPath.substr(0, requestPath.find('?'));
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : m_cookies) {
    // A cookie without a usable Expires or Max-Age isn't persistent and never expires here; it
    // lasts as long as the jar.
    if (c.persistent && c.expires <= now) continue;
    if (c.hostOnly ? host != c.domain : !domainMatch(host, c.domain)) continue;
    if (!pathMatch(path.empty() ? "/" : path, c.path)) continue;
    if (c.secure && !secure) continue;
    chosen.push_back(&c);
  }
  std::stable_sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) {
    if (a->path.size() != b->path.size()) return a->path.size() > b->path.size();
    return a->created < b->created;
  });
  std::string out;
  for (const Cookie* c : chosen) {
    if (!out.empty()) out += "; ";
    out += c->name + "=" + c->value;
  }
  return out;
}

}  // namespace diskferry
