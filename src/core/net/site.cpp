/*
 * Decides which hosts belong together as one site, from libpsl's built-in list and inet_pton.
 * Without a list both answers take the narrow side: isPublicSuffix says yes to every domain, and
 * siteOf returns each host as its own site.
 */
#include "net/site.h"

#include <arpa/inet.h>
#include <libpsl.h>
#include <netinet/in.h>

namespace diskferry {

namespace {

const psl_ctx_t* publicSuffixes() {
  static const psl_ctx_t* const list = psl_builtin();
  return list;
}

}  // namespace

bool isPublicSuffix(const std::string& domain) {
  return !publicSuffixes() || psl_is_public_suffix(publicSuffixes(), domain.c_str()) != 0;
}

bool isAddress(const std::string& host) {
  in6_addr address;
  // "[::1]" is tested as "::1"; the size check keeps "[]" from being stripped to nothing.
  const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
  const std::string bare = bracketed ? host.substr(1, host.size() - 2) : host;
  return inet_pton(AF_INET, bare.c_str(), &address) == 1 || inet_pton(AF_INET6, bare.c_str(), &address) == 1;
}

std::string siteOf(const std::string& host) {
  // libpsl reads a dotted quad as a name: 10.0.0.1 and 8.8.0.1 would both be of the site "0.1".
  if (isAddress(host)) return host;
  const char* registrable = publicSuffixes() ? psl_registrable_domain(publicSuffixes(), host.c_str()) : nullptr;
  return registrable ? std::string(registrable) : host;
}

}  // namespace diskferry
