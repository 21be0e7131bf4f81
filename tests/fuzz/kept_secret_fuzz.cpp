// The kept sign-in's secret as read back from the keyring, which any program of the session can write:
// a set read back holds an access token fit for a header line, and writes out and reads back the same.

#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "auth/kept_sign_in.h"
#include "auth/oauth2_authenticator.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
  const std::optional<diskferry::TokenSet> set = diskferry::readTokenSetText(text);
  if (!set) return 0;
  if (!diskferry::acceptableAccessToken(set->accessToken)) std::abort();
  const std::optional<diskferry::TokenSet> again = diskferry::readTokenSetText(diskferry::tokenSetText(*set));
  if (!again || again->accessToken != set->accessToken || again->refreshToken != set->refreshToken ||
      again->accessTokenExpiry.has_value() != set->accessTokenExpiry.has_value() ||
      (again->accessTokenExpiry && *again->accessTokenExpiry != *set->accessTokenExpiry))
    std::abort();
  return 0;
}
