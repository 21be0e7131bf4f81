#pragma once

#include <QDateTime>
#include <chrono>
#include <optional>

#include "auth/kept_sign_in.h"

namespace diskferry {

// A token this close to its expiry counts as expired: the run's first requests would otherwise go
// out with a token that lapses on the way.
inline constexpr std::chrono::seconds kExpiryMargin(60);

// Whether an access token with this expiry is expired at now (kExpiryMargin included). No known
// expiry never is.
bool tokenExpired(const std::optional<QDateTime>& expiry, const QDateTime& now);

// Where a run without a window takes its access token from, in this order: the settings' access
// token while it has not expired (an empty expiry means none is known: it is used); the kept
// sign-in's access token while it has not expired, or else its refresh token, renewed; the settings'
// refresh token, renewed.
enum class TokenSource { Preset, Kept, RenewKept, RenewPreset, None };
TokenSource chooseTokenSource(const TokenSet& preset, const std::optional<TokenSet>& kept, const QDateTime& now);

}  // namespace diskferry
