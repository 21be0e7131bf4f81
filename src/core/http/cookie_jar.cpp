/*
 * Turns Set-Cookie values into cookies held in memory and builds a request's Cookie value from
 * them. Storing checks the name and value, reads the attributes, settles domain and path, then
 * replaces a cookie of the same identity or makes room before appending. Building the header
 * filters that list by expiry, host, path and the secure flag, then trims and orders the result.
 * Both lower-case the host, so domains compare byte by byte. One running counter supplies two
 * numbers per cookie: one survives replacement and orders the header, the other is renewed and
 * decides which cookie is pushed out.
 */
#include "http/cookie_jar.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include "net/site.h"

namespace diskferry {

namespace {

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  const auto end = s.find_last_not_of(" \t");
  return s.substr(begin, end - begin + 1);
}

// The character goes in as unsigned char because std::tolower is undefined for negative values,
// which bytes above 0x7F can be in a plain char.
std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The dot before the suffix keeps whole labels together: a.example.com matches example.com,
// badexample.com does not. An address matches only itself, since its trailing parts name no parent
// domain.
bool domainMatch(const std::string& host, const std::string& domain) {
  if (host == domain) return true;
  if (isAddress(host) || host.size() <= domain.size()) return false;
  return host.compare(host.size() - domain.size(), domain.size(), domain) == 0 &&
         host[host.size() - domain.size() - 1] == '.';
}

// Drops the last segment: /a/b gives /a, while /a gives / because its only slash is the first
// character. The result is never empty.
std::string defaultPath(const std::string& requestPath) {
  if (requestPath.empty() || requestPath.front() != '/') return "/";
  const auto slash = requestPath.rfind('/');
  return slash == 0 ? "/" : requestPath.substr(0, slash);
}

// cookiePath must not be empty, as back() reads it; store ensures this. Once equality and prefix
// are settled, requestPath is the longer one, so the index is in range. /a covers /a/b but not
// /ab.
bool pathMatch(const std::string& requestPath, const std::string& cookiePath) {
  if (requestPath == cookiePath) return true;
  if (requestPath.compare(0, cookiePath.size(), cookiePath) != 0) return false;
  return cookiePath.back() == '/' || requestPath[cookiePath.size()] == '/';
}

// A cookie name is a token: visible ASCII but the separators.
bool validName(const std::string& name) {
  static constexpr std::string_view kSeparators = "()<>@,;:\\\"/[]?={}";
  return !name.empty() && std::all_of(name.begin(), name.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && kSeparators.find(char(c)) == std::string_view::npos;
  });
}

// A cookie value is cookie-octets, optionally between double quotes: visible ASCII but the double
// quote, the comma, the semicolon and the backslash. Anything else could change the Cookie line it
// goes back in, or what the service reads from it.
bool validValue(const std::string& value) {
  std::string_view octets = value;
  if (octets.size() >= 2 && octets.front() == '"' && octets.back() == '"') octets = octets.substr(1, octets.size() - 2);
  return std::all_of(octets.begin(), octets.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7F && c != '"' && c != ',' && c != ';' && c != '\\';
  });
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
  if (!validName(c.name) || !validValue(c.value) || c.name.size() + c.value.size() > kMaxCookieSize) return;

  bool maxAgeSeen = false;
  std::string domainAttr;
  std::string pathAttr;
  // Without a semicolon this is npos, and the attribute loop does not run.
  std::size_t pos = semicolon;
  while (pos != std::string::npos) {
    const auto next = setCookie.find(';', pos + 1);
    const std::string av = setCookie.substr(pos + 1, next == std::string::npos ? std::string::npos : next - pos - 1);
    pos = next;
    const auto eq = av.find('=');
    const std::string name = lower(trim(av.substr(0, eq)));
    const std::string value = eq == std::string::npos ? std::string() : trim(av.substr(eq + 1));
    // Max-Age wins in either order: seen first, it blocks this branch; seen later, it overwrites
    // the expiry. A date that cannot be parsed changes nothing.
    if (name == "expires" && !maxAgeSeen) {
      const std::time_t when = curl_getdate(value.c_str(), nullptr);
      if (when != -1) {
        c.persistent = true;
        c.expires = when;
      }
    } else if (name == "max-age") {
      const bool digits = !value.empty() && std::all_of(value.begin() + (value[0] == '-' ? 1 : 0), value.end(),
                                                        [](unsigned char ch) { return std::isdigit(ch); });
      // A lone minus sign passes the digit test, which then runs over an empty range, so it is
      // refused here.
      if (!digits || value == "-") continue;
      maxAgeSeen = true;
      c.persistent = true;
      if (value[0] == '-') {
        c.expires = 0;
      } else {
        // At most 12 characters reach stoll, which therefore cannot overflow; longer values are
        // capped. With now at 1000, 3600 gives 4600, and 0 gives an expiry of 0, which counts as
        // past.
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

  // A public suffix (com, co.uk, ...) is no domain to share cookies in: set by the suffix's own
  // host, the cookie stays with that host; set by any other, it is refused.
  if (!domainAttr.empty() && isPublicSuffix(domainAttr)) {
    if (domainAttr != host) return;
    domainAttr.clear();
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
  // Taken from the cookie's domain rather than the host, so the per-site limit counts cookies of
  // sibling subdomains together.
  c.site = siteOf(c.domain);

  const auto same = std::find_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& old) {
    return old.name == c.name && old.domain == c.domain && old.path == c.path;
  });
  // Read before the erase below, which invalidates the iterator. A replaced cookie keeps its place
  // in the header order but counts as freshly set for eviction.
  c.created = same != m_cookies.end() ? same->created : m_next;
  c.lastSet = m_next++;
  // Erased before the expiry test, so that an expired replacement deletes the old cookie, and
  // before makeRoom, so that a replacement does not push out another cookie needlessly.
  if (same != m_cookies.end()) m_cookies.erase(same);
  if (c.persistent && c.expires <= now) return;  // an expiry in the past deletes the cookie
  makeRoom(c.site, now);
  m_cookies.push_back(std::move(c));
}

// Leaves room for one more cookie: a site at 180 goes down to 179 at most. Expired cookies of all
// sites go first, which may already be enough.
void CookieJar::makeRoom(const std::string& site, std::time_t now) {
  const auto countOf = [&] {
    return std::size_t(
        std::count_if(m_cookies.begin(), m_cookies.end(), [&](const Cookie& c) { return c.site == site; }));
  };
  if (countOf() < kMaxPerSite && m_cookies.size() < kMaxCookies) return;
  std::erase_if(m_cookies, [now](const Cookie& c) { return c.persistent && c.expires <= now; });
  const auto oldest = [this](auto&& among) {
    auto found = m_cookies.end();
    for (auto it = m_cookies.begin(); it != m_cookies.end(); ++it)
      if (among(*it) && (found == m_cookies.end() || it->lastSet < found->lastSet)) found = it;
    if (found != m_cookies.end()) m_cookies.erase(found);
  };
  while (countOf() >= kMaxPerSite) oldest([&](const Cookie& c) { return c.site == site; });
  while (m_cookies.size() >= kMaxCookies) oldest([](const Cookie&) { return true; });
}

std::string CookieJar::header(const std::string& hostIn, const std::string& requestPath, bool secure,
                              std::time_t now) const {
  const std::string host = lower(hostIn);
  const std::string path = requestPath.substr(0, requestPath.find('?'));
  std::vector<const Cookie*> chosen;
  for (const Cookie& c : m_cookies) {
    // Expired cookies are only skipped here, since the method is const; makeRoom removes them.
    if (c.persistent && c.expires <= now) continue;
    if (c.hostOnly ? host != c.domain : !domainMatch(host, c.domain)) continue;
    if (!pathMatch(path.empty() ? "/" : path, c.path)) continue;
    if (c.secure && !secure) continue;
    chosen.push_back(&c);
  }
  // The newest first, for as long as they fit.
  std::sort(chosen.begin(), chosen.end(), [](const Cookie* a, const Cookie* b) { return a->created > b->created; });
  std::size_t bytes = 0;
  // The sum is captured by reference and grows as the search advances: a=1 and b=22 take 3 + 2 + 4
  // = 9 bytes. The first cookie to pass the limit is cut with everything older, even a smaller one
  // that would fit.
  const auto fits = std::find_if(chosen.begin(), chosen.end(), [&bytes](const Cookie* c) {
    bytes += (bytes ? 2 : 0) + c->name.size() + 1 + c->value.size();
    return bytes > kMaxHeader;
  });
  chosen.erase(fits, chosen.end());
  // Longer paths go first, so the more specific cookie precedes a namesake; equal lengths go
  // oldest first.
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
