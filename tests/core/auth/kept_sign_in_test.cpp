/*
 * Checks how a sign-in is kept in the session's keyring and read back. The first tests go through
 * the Secret Service: one covers the life of an entry, one looks at the entry from outside with
 * secret-tool, and one takes the session bus away. The last needs no service and works on the
 * stored text alone. The keyring is shared by the tests and an entry outlives the object that
 * wrote it, so the tests that store something use different API bases.
 */
#include "auth/kept_sign_in.h"

#include <gtest/gtest.h>

#include <QProcess>

#include "support/qt_print.h"

namespace diskferry {
namespace {

// Runs in a D-Bus session of its own with an unlocked keyring (tests/support/with-keyring).
TEST(KeptSignIn, KeepsLoadsReplacesAndForgetsOneEntryPerApiBaseAndClientId) {
  // The three keepers differ from the first in one part of the key at a time, so a lookup that
  // ignored the base or the client id would find the wrong entry.
  const KeptSignIn first(QStringLiteral("https://127.0.0.1:1"), QStringLiteral("client-a"));
  const KeptSignIn otherClient(QStringLiteral("https://127.0.0.1:1"), QStringLiteral("client-b"));
  const KeptSignIn otherBase(QStringLiteral("https://127.0.0.1:2"), QStringLiteral("client-a"));
  QString problem;
  // Finding nothing is no failure: the result is empty and so is problem. A caller has to look at
  // problem to tell a missing entry from a service that cannot be reached.
  EXPECT_FALSE(first.load(problem));
  EXPECT_EQ(problem, "");

  const QDateTime expiry = QDateTime::fromString(QStringLiteral("2027-01-02T03:04:05Z"), Qt::ISODate);
  ASSERT_TRUE(first.keep({QStringLiteral("y0_a"), QStringLiteral("1:r"), expiry}, problem)) << problem.toStdString();
  ASSERT_TRUE(otherClient.keep({QStringLiteral("y0_b"), QString(), std::nullopt}, problem));
  std::optional<TokenSet> kept = first.load(problem);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->accessToken, "y0_a");
  EXPECT_EQ(kept->refreshToken, "1:r");
  EXPECT_EQ(kept->accessTokenExpiry, expiry);
  EXPECT_EQ(otherClient.load(problem)->accessToken, "y0_b");
  EXPECT_FALSE(otherBase.load(problem));

  // Keeping again under the same key replaces the whole set and does not merge it: the expiry
  // stored before must be gone, though this call passes none.
  ASSERT_TRUE(first.keep({QStringLiteral("y0_c"), QStringLiteral("1:r"), std::nullopt}, problem));
  kept = first.load(problem);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->accessToken, "y0_c");
  EXPECT_FALSE(kept->accessTokenExpiry);

  EXPECT_TRUE(first.forget(problem));
  // The second call has nothing left to remove, so it returns false but reports no problem.
  EXPECT_FALSE(first.forget(problem));
  EXPECT_EQ(problem, "");
  EXPECT_FALSE(first.load(problem));
  EXPECT_EQ(otherClient.load(problem)->accessToken, "y0_b");
}

// The secret is what the Secret Service holds, not a file: nothing of it is in the keyring's own
// attributes, which any program in the session can read.
TEST(KeptSignIn, TheTokensAreTheSecretAndNotTheAttributes) {
  const KeptSignIn keeper(QStringLiteral("https://api.example"), QStringLiteral("client"));
  QString problem;
  ASSERT_TRUE(keeper.keep({QStringLiteral("y0_secret"), QStringLiteral("1:refresh"), std::nullopt}, problem));
  QProcess search;
  search.start(QStringLiteral("secret-tool"), {QStringLiteral("search"), QStringLiteral("--all"),
                                               QStringLiteral("api_base"), QStringLiteral("https://api.example")});
  ASSERT_TRUE(search.waitForFinished(30000));
  // Joins both output streams so that the searches below need not know which one the tool writes a
  // line to.
  const QString out = QString::fromUtf8(search.readAllStandardOutput() + search.readAllStandardError());
  EXPECT_TRUE(out.contains("attribute.client_id = client")) << out.toStdString();
  EXPECT_TRUE(out.contains("secret = {")) << out.toStdString();
  EXPECT_FALSE(out.section("secret = ", 0, 0).contains("y0_secret")) << out.toStdString();
}

TEST(KeptSignIn, WithoutASecretServiceEveryCallSaysSo) {
  const QByteArray previous = qgetenv("DBUS_SESSION_BUS_ADDRESS");
  // Changed for the whole process, so it is put back as soon as the three calls are done; the
  // checks on the messages can wait until then.
  qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  const KeptSignIn keeper(QStringLiteral("https://api.example"), QStringLiteral("client"));
  // Each call has a string of its own, so a message left by one cannot pass for that of another.
  QString loadProblem;
  QString keepProblem;
  QString forgetProblem;
  EXPECT_FALSE(keeper.load(loadProblem));
  EXPECT_FALSE(keeper.keep({QStringLiteral("t"), {}, std::nullopt}, keepProblem));
  EXPECT_FALSE(keeper.forget(forgetProblem));
  qputenv("DBUS_SESSION_BUS_ADDRESS", previous);
  for (const QString& problem : {loadProblem, keepProblem, forgetProblem})
    EXPECT_TRUE(problem.startsWith("хранилище паролей (Secret Service) недоступно")) << problem.toStdString();
}

// An entry's secret is read as strictly as a token answer: whatever can write to the keyring can
// write it.
TEST(KeptSignIn, TheSecretIsReadBackOnlyWhenItIsAUsableSet) {
  // One token of either kind is enough, an expiry alone is not. An expiry that cannot be read
  // spoils the whole set. The line break is written as a JSON escape, so the text is valid JSON
  // and it is the decoded token that must be refused.
  const struct {
    const char* what;
    QByteArray text;
    bool read;
  } cases[] = {
      {"the three values", R"({"access_token":"a","refresh_token":"r","expires_at":"2027-01-01T00:00:00Z"})", true},
      {"a refresh token alone", R"({"refresh_token":"r"})", true},
      {"no token", R"({"expires_at":"2027-01-01T00:00:00Z"})", false},
      {"a line break in the access token", R"({"access_token":"a\r\nX-Evil: 1"})", false},
      {"an expiry that is no date", R"({"access_token":"a","expires_at":"soon"})", false},
      {"not an object", R"(["a"])", false},
      {"not JSON", "access_token=a", false},
      {"nested past any answer", "{\"access_token\":\"a\",\"x\":" + QByteArray(10000, '[') + QByteArray(10000, ']') + "}",
       false},
  };
  for (const auto& c : cases) EXPECT_EQ(readTokenSetText(c.text).has_value(), c.read) << c.what;

  const TokenSet set{QStringLiteral("y0_Ω"), QStringLiteral("1:\"r\""),
                     QDateTime::fromString(QStringLiteral("2027-01-01T00:00:00+03:00"), Qt::ISODate)};
  // The quotes in the refresh token must survive being written into JSON and read back. The expiry
  // compares as a moment: midnight at +03:00 equals 21:00 UTC of the day before, whichever offset
  // the text uses.
  const std::optional<TokenSet> back = readTokenSetText(tokenSetText({QStringLiteral("y0"), set.refreshToken,
                                                                      set.accessTokenExpiry}));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->refreshToken, set.refreshToken);
  EXPECT_EQ(back->accessTokenExpiry, set.accessTokenExpiry);
}

}  // namespace
}  // namespace diskferry
