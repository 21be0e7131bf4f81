#pragma once

#include "shell/said.h"

#include <QDateTime>
#include <QString>
#include <optional>

namespace diskferry {

// What a sign-in leaves: the tokens and when the access token expires.
struct TokenSet {
  QString accessToken;
  QString refreshToken;
  std::optional<QDateTime> accessTokenExpiry;  // none: no known expiry
};

// The sign-in kept between runs in the desktop's Secret Service (GNOME Keyring, KWallet, ...)
// through libsecret: one entry per API base and client id. The tokens are the entry's secret, which
// the service keeps encrypted; only the API base and the client id are written in the clear, as the
// entry's attributes. Nothing of it ever goes into a file of the program's own.
//
// Each call may wait for the service (and for the user, when it asks to unlock the keyring). On a
// failure (no Secret Service in the session, a keyring that stays locked) problem receives why.
// The problem of a kept entry in a locked keyring.
inline QString keyringLockedText() { return Said::tr("хранилище паролей заблокировано"); }

class KeptSignIn {
 public:
  KeptSignIn(QString apiBase, QString clientId);

  // The kept entry; nothing, with problem left empty, when none is kept, and nothing with problem
  // set when the service cannot be asked or the entry lies in a locked keyring (keyringLockedText()). An
  // entry that cannot be read counts as none. In a desktop session the service is asked to unlock a
  // locked entry first (it asks the user).
  std::optional<TokenSet> load(QString& problem) const;
  // Keeps the set in place of any earlier one.
  bool keep(const TokenSet& tokens, QString& problem) const;
  // Removes the entry: true when one was kept, false when none was (problem empty) or the service
  // cannot be asked (problem set).
  bool forget(QString& problem) const;

 private:
  QString m_apiBase;
  QString m_clientId;
};

// The entry's secret: a small JSON object of the three values, the expiry in UTC.
QByteArray tokenSetText(const TokenSet& tokens);
// Reads an entry's secret back; nothing for a text that is not such an object or whose access token
// could not go into a request's header line.
std::optional<TokenSet> readTokenSetText(const QByteArray& text);

}  // namespace diskferry
