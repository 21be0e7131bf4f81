#pragma once

#include <string>

namespace diskferry {

// Whether a domain is a public suffix (com, co.uk, github.io), by the public-suffix list bundled with
// libpsl; every domain is one when the library has no list.
bool isPublicSuffix(const std::string& domain);

// Whether a host is an IP address (IPv6 in brackets or bare) rather than a name.
bool isAddress(const std::string& host);

// The site a host belongs to: its registrable domain (yandex.net for cloud-api.yandex.net), or the
// host itself when it has none (localhost, a public suffix). An address is a site of its own: it
// shares its token and its cookies with no other host.
std::string siteOf(const std::string& host);

}  // namespace diskferry
