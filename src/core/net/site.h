#pragma once

#include <string>

namespace diskferry {

// Whether a domain is a public suffix (com, co.uk, github.io), by the public-suffix list bundled with
// libpsl; every domain is one when the library has no list.
bool isPublicSuffix(const std::string& domain);

// The site a host belongs to: its registrable domain (yandex.net for cloud-api.yandex.net), or the
// host itself when it has none (an address, localhost, a public suffix).
std::string siteOf(const std::string& host);

}  // namespace diskferry
