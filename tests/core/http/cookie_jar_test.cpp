#include "http/cookie_jar.h"

#include <gtest/gtest.h>

namespace diskferry {
namespace {

constexpr std::time_t kNow = 1'700'000'000;

struct CookieCase {
  const char* name;
  std::vector<const char*> setCookies;  // all set by api.example.com for /v1/disk/resources
  const char* host;
  const char* path;
  bool secure;
  const char* cookie;
};

TEST(CookieJar, WhatIsSentBack) {
  const CookieCase cases[] = {
      {"host-only cookie goes back to its host", {"a=1"}, "api.example.com", "/v1/disk/x", true, "a=1"},
      {"host-only cookie stays off other hosts", {"a=1"}, "up.example.com", "/v1/disk/x", true, ""},
      {"domain cookie reaches the other hosts of the domain",
       {"a=1; Domain=.example.com"},
       "up.example.com",
       "/v1/disk",
       true,
       "a=1"},
      {"a domain the host is not in is refused", {"a=1; Domain=other.com"}, "other.com", "/", true, ""},
      {"default path is the request's folder", {"a=1"}, "api.example.com", "/v2", true, ""},
      {"path matches at a slash only", {"a=1; Path=/v1"}, "api.example.com", "/v1disk", true, ""},
      {"path matches below it", {"a=1; Path=/v1"}, "api.example.com", "/v1/disk", true, "a=1"},
      {"secure cookie stays off plain http", {"a=1; Secure"}, "api.example.com", "/v1/disk/x", false, ""},
      {"expired by date", {"a=1; Expires=Wed, 21 Oct 2015 07:28:00 GMT"}, "api.example.com", "/v1/disk/x", true, ""},
      {"Max-Age wins over Expires",
       {"a=1; Max-Age=60; Expires=Wed, 21 Oct 2015 07:28:00 GMT"},
       "api.example.com",
       "/v1/disk/x",
       true,
       "a=1"},
      {"Max-Age 0 deletes", {"a=1", "a=2; Max-Age=0"}, "api.example.com", "/v1/disk/x", true, ""},
      {"a new value replaces the old in its place",
       {"a=1", "b=2", "a=3"},
       "api.example.com",
       "/v1/disk/x",
       true,
       "a=3; b=2"},
      {"longer paths first", {"a=1; Path=/", "b=2; Path=/v1/disk"}, "api.example.com", "/v1/disk/r", true, "b=2; a=1"},
      {"no equals sign is no cookie", {"junk"}, "api.example.com", "/v1/disk/x", true, ""},
  };
  for (const CookieCase& c : cases) {
    CookieJar jar;
    for (const char* set : c.setCookies) jar.store(set, "api.example.com", "/v1/disk/resources", kNow);
    EXPECT_EQ(jar.header(c.host, c.path, c.secure, kNow), c.cookie) << c.name;
  }
}

// Cookies a browser would refuse are not stored: a name or value outside RFC 6265's characters
// (they would go back out inside the request head), an oversized one, one for a public suffix.
TEST(CookieJar, RefusedOrNarrowedWhenSet) {
  const struct {
    const char* name;
    std::string setCookie;
    const char* setBy;
    const char* askedBy;
    std::string cookie;
  } cases[] = {
      {"CR in the value", "a=v1\rX-Injected: yes", "api.example.com", "api.example.com", ""},
      {"NUL in the value", std::string("a=v\0x", 5), "api.example.com", "api.example.com", ""},
      {"blank inside the value", "a=v 1", "api.example.com", "api.example.com", ""},
      {"comma in the value", "a=1,2", "api.example.com", "api.example.com", ""},
      {"backslash in the value", "a=1\\2", "api.example.com", "api.example.com", ""},
      {"quote inside the value", "a=1\"2", "api.example.com", "api.example.com", ""},
      {"non-ASCII in the value", "a=\xD0\xA4", "api.example.com", "api.example.com", ""},
      {"separator in the name", "a(b)=1", "api.example.com", "api.example.com", ""},
      {"blank inside the name", "a b=1", "api.example.com", "api.example.com", ""},
      {"tab in the name", "a\tb=1", "api.example.com", "api.example.com", ""},
      {"a quoted value is a value", "a=\"v1\"", "api.example.com", "api.example.com", "a=\"v1\""},
      {"an empty value is a value", "a=", "api.example.com", "api.example.com", "a="},
      {"blanks around name and value are no part of them", " a = 1 ; Path=/", "api.example.com", "api.example.com",
       "a=1"},
      {"name and value of 4096 bytes", "a=" + std::string(4095, 'v'), "api.example.com", "api.example.com",
       "a=" + std::string(4095, 'v')},
      {"name and value beyond 4096 bytes", "a=" + std::string(4096, 'v'), "api.example.com", "api.example.com", ""},
      {"a top-level domain is refused", "a=1; Domain=com", "cloud-api.example.com", "evil.com", ""},
      {"and not kept for its setter either", "a=1; Domain=.com", "cloud-api.example.com", "cloud-api.example.com", ""},
      {"a public suffix of two labels", "a=1; Domain=co.uk", "shop.example.co.uk", "evil.co.uk", ""},
      {"a suffix of the list's private part", "a=1; Domain=github.io", "me.github.io", "you.github.io", ""},
      {"the registrable domain below a suffix", "a=1; Domain=example.co.uk", "shop.example.co.uk", "www.example.co.uk",
       "a=1"},
      {"a suffix set by its own host stays with it", "a=1; Domain=localhost", "localhost", "localhost", "a=1"},
      {"as a host-only cookie", "a=1; Domain=localhost", "localhost", "sub.localhost", ""},
  };
  for (const auto& c : cases) {
    CookieJar jar;
    jar.store(c.setCookie, c.setBy, "/", kNow);
    EXPECT_EQ(jar.header(c.askedBy, "/", true, kNow), c.cookie) << c.name;
  }
}

// A service that sets a new cookie on every answer cannot make the store, or the Cookie line of
// every request, grow without end: the cookie set longest ago makes room.
TEST(CookieJar, AFloodIsBoundedPerSiteAndInAll) {
  CookieJar jar;
  for (int i = 0; i < 5000; ++i)
    jar.store("c" + std::to_string(i) + "=" + std::string(20, 'v'), i % 2 ? "api.example.com" : "up.example.com", "/",
              kNow);
  EXPECT_EQ(jar.size(), CookieJar::kMaxPerSite);
  const std::string sent = jar.header("api.example.com", "/", true, kNow);
  EXPECT_NE(sent.find("c4999="), std::string::npos);
  EXPECT_EQ(sent.find("c0="), std::string::npos);
  EXPECT_LT(sent.size(), CookieJar::kMaxPerSite * 32);

  for (int site = 0; site < 20; ++site)
    for (int i = 0; i < 160; ++i)
      jar.store("c" + std::to_string(i) + "=1", "www.site" + std::to_string(site) + ".example", "/", kNow);
  EXPECT_EQ(jar.size(), CookieJar::kMaxCookies);
  EXPECT_FALSE(jar.header("www.site19.example", "/", true, kNow).empty());

  // Two addresses are two sites, whatever numbers they end with: neither's cookies make room for the
  // other's.
  CookieJar addresses;
  for (int i = 0; i < 180; ++i) addresses.store("a" + std::to_string(i) + "=1", "10.0.0.1", "/", kNow);
  for (int i = 0; i < 180; ++i) addresses.store("b" + std::to_string(i) + "=1", "8.8.0.1", "/", kNow);
  EXPECT_EQ(addresses.size(), 2 * CookieJar::kMaxPerSite);
  EXPECT_NE(addresses.header("10.0.0.1", "/", true, kNow).find("a0="), std::string::npos);
}

// Big cookies within the per-site bound would still swell every request: the Cookie line holds the
// newest that fit in its bound, and leaves out those set longest ago.
TEST(CookieJar, TheCookieLineKeepsTheNewestThatFit) {
  CookieJar jar;
  for (int i = 0; i < 180; ++i)
    jar.store("c" + std::to_string(i) + "=" + std::string(4000, 'v'), "example.com", "/", kNow);
  const std::string sent = jar.header("example.com", "/", true, kNow);
  EXPECT_LE(sent.size(), CookieJar::kMaxHeader);
  EXPECT_NE(sent.find("c179="), std::string::npos);
  EXPECT_NE(sent.find("c178="), std::string::npos);
  EXPECT_EQ(sent.find("c177="), std::string::npos);
}

}  // namespace
}  // namespace diskferry
