/*
 * Sorts sign-in addresses into error, code and other, and cuts a value out by plain text
 * splitting, with no percent-decoding.
 */
#include "auth/redirect_address.h"

#include <QStringList>

namespace diskferry {

RedirectKind classifyRedirect(const QString& address, const QString& redirectUri) {
  if (address.startsWith(redirectUri + QStringLiteral("?error"), Qt::CaseInsensitive)) return RedirectKind::Error;
  if (address.startsWith(redirectUri + QStringLiteral("?code"), Qt::CaseInsensitive)) return RedirectKind::Code;
  return RedirectKind::Other;
}

QString redirectValue(const QString& address) {
  // In "u?code=12&state=5" the second piece is "12&state", and its part before "&" gives 12.
  const QStringList MassivString = address.split(QLatin1Char('='));
  if (MassivString.size() < 2) return {};
  const QStringList MassivStringCode = MassivString.at(1).split(QLatin1Char('&'));
  return MassivStringCode.first();
}

}  // namespace diskferry
