#include "net/site.h"

#include <libpsl.h>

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

std::string siteOf(const std::string& host) {
  const char* registrable = publicSuffixes() ? psl_registrable_domain(publicSuffixes(), host.c_str()) : nullptr;
  return registrable ? std::string(registrable) : host;
}

}  // namespace diskferry
