/*
 * Decides from expiry times and held tokens alone where the next access token comes from; it
 * renews nothing itself.
 */
#include "auth/token_choice.h"

namespace diskferry {

bool tokenExpired(const std::optional<QDateTime>& expiry, const QDateTime& now) {
  // With now at 12:00:00, an expiry at 12:01:00 counts as expired and one at 12:01:01 does not.
  return expiry && *expiry <= now.addSecs(kExpiryMargin.count());
}

TokenSource chooseTokenSource(const TokenSet& preset, const std::optional<TokenSet>& kept, const QDateTime& now) {
  if (!preset.accessToken.isEmpty() && !tokenExpired(preset.accessTokenExpiry, now)) return TokenSource::Preset;
  if (kept) {
    if (!kept->accessToken.isEmpty() && !tokenExpired(kept->accessTokenExpiry, now)) return TokenSource::Kept;
    if (!kept->refreshToken.isEmpty()) return TokenSource::RenewKept;
  }
  if (!preset.refreshToken.isEmpty()) return TokenSource::RenewPreset;
  return TokenSource::None;
}

}  // namespace diskferry
