#include "net/site.h"

#include <gtest/gtest.h>

#include <string>

namespace diskferry {
namespace {

// The site decides where the token goes with an upload and how many cookies a site may keep: a name's
// registrable domain, an address alone.
TEST(Site, ANameIsItsRegistrableDomainAndAnAddressIsItsOwn) {
  const struct {
    const char* host;
    const char* site;
  } rows[] = {
      {"cloud-api.yandex.net", "yandex.net"},
      {"uploader1j.disk.yandex.net", "yandex.net"},
      {"shop.example.co.uk", "example.co.uk"},
      {"me.github.io", "me.github.io"},
      {"localhost", "localhost"},
      // libpsl alone reads a dotted quad as a name: both of these would be of the site "0.1".
      {"10.0.0.1", "10.0.0.1"},
      {"8.8.0.1", "8.8.0.1"},
      {"127.5.0.1", "127.5.0.1"},
      {"[::1]", "[::1]"},
      {"[2001:db8::1]", "[2001:db8::1]"},
      {"::1", "::1"},
  };
  for (const auto& row : rows) EXPECT_EQ(siteOf(row.host), row.site) << row.host;
  for (const char* address : {"10.0.0.1", "[::1]", "::1", "[2001:db8::1]", "255.255.255.255"})
    EXPECT_TRUE(isAddress(address)) << address;
  for (const char* name : {"localhost", "10.0.0.1.example", "[example]", "1.2.3", "yandex.net"})
    EXPECT_FALSE(isAddress(name)) << name;
}

}  // namespace
}  // namespace diskferry
