/*
 * Runs a table of Set-Cookie values through a jar and compares the Cookie value it gives for a
 * later request. The values all come from one host and request path, so a row varies only the
 * cookies and the host, path and scheme asked for.
 */
#include "disk/cookie_jar.h"

#include <gtest/gtest.h>

namespace diskferry {
namespace {

// A fixed time keeps expiry independent of the clock. It is later than the Expires date in the
// rows, so that date has passed, while Max-Age=60 lasts until 60 seconds after it.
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
  // With no Path given, a cookie set by /v1/disk/resources gets /v1/disk, so /v1/disk/x receives
  // it and /v2 does not. Path=/v1 does not match /v1disk because a d, not a slash, follows the
  // prefix.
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
    // A new jar for each row, since a cookie left from one row could show up in the next.
    CookieJar jar;
    for (const char* set : c.setCookies) jar.store(set, "api.example.com", "/v1/disk/resources", kNow);
    EXPECT_EQ(jar.header(c.host, c.path, c.secure, kNow), c.cookie) << c.name;
  }
}

}  // namespace
}  // namespace diskferry
