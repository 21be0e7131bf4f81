#pragma once

#include <QString>

namespace diskferry {

// What an address reported by the sign-in browser is: the service's error redirect, its code
// redirect, or any other page.
enum class RedirectKind { Other, Error, Code };

// Error redirects begin with the redirect URI and "?error", code redirects with the redirect URI and
// "?code", letter case aside.
RedirectKind classifyRedirect(const QString& address, const QString& redirectUri);

// The value of a redirect address: the text after its first "=" up to the next "&" or "=" or the
// end; empty when there is no "=".
QString redirectValue(const QString& address);

}  // namespace diskferry
