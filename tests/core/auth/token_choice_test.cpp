/*
 * Checks which credential chooseTokenSource picks from a preset token set, an optional kept one
 * and a given time. A single loop runs the table and compares each answer with the expected
 * source. The time is an argument, so no row depends on the machine's clock.
 */
#include "auth/token_choice.h"

#include <gtest/gtest.h>

namespace diskferry {
namespace {

TEST(TokenChoice, TheSettingsTokenThenTheKeptSignInThenTheSettingsRefreshToken) {
  const QDateTime now = QDateTime::fromString(QStringLiteral("2026-12-17T10:00:00Z"), Qt::ISODate);
  // An absent expiry does not count as expired: the access token "a" with none is used as Preset.
  const std::optional<QDateTime> none;
  const std::optional<QDateTime> future = now.addDays(30);
  const std::optional<QDateTime> past = now.addSecs(-1);
  // 10:00:30 is still ahead of now, yet its row expects Kept: 30 seconds left are too few.
  const std::optional<QDateTime> almost = now.addSecs(30);  // within the margin
  using S = TokenSource;
  const struct {
    const char* what;
    TokenSet preset;
    // nullopt is no kept sign-in at all, unlike a kept set with an empty access token, whose
    // refresh token still counts.
    std::optional<TokenSet> kept;
    TokenSource source;
  } cases[] = {
      {"nothing at all", {}, std::nullopt, S::None},
      {"a preset without an expiry is used", {"a", "", none}, std::nullopt, S::Preset},
      {"a preset not yet expired", {"a", "r", future}, TokenSet{"k", "kr", future}, S::Preset},
      {"an expired preset gives way to the kept token", {"a", "r", past}, TokenSet{"k", "kr", future}, S::Kept},
      {"a preset about to expire counts as expired", {"a", "", almost}, TokenSet{"k", "", none}, S::Kept},
      {"an expired kept token is renewed with its refresh token", {}, TokenSet{"k", "kr", past}, S::RenewKept},
      {"a kept refresh token alone is renewed", {}, TokenSet{"", "kr", none}, S::RenewKept},
      {"the kept sign-in comes before the settings' refresh token", {"", "r", none}, TokenSet{"", "kr", none},
       S::RenewKept},
      {"an expired kept token without a refresh token leaves the settings'", {"", "r", none},
       TokenSet{"k", "", past}, S::RenewPreset},
      {"the settings' refresh token alone", {"", "r", none}, std::nullopt, S::RenewPreset},
      {"an expired preset with its refresh token", {"a", "r", past}, std::nullopt, S::RenewPreset},
      {"an expired preset without one", {"a", "", past}, std::nullopt, S::None},
      {"an expired kept token without one", {}, TokenSet{"k", "", past}, S::None},
  };
  // All rows fail on this same line, so c.what tells which one it was.
  for (const auto& c : cases) EXPECT_EQ(chooseTokenSource(c.preset, c.kept, now), c.source) << c.what;
}

}  // namespace
}  // namespace diskferry
