#include "auth/oauth2_authenticator.h"

#include "app/settings.h"

namespace diskferry {

TOAuth2Authenticator::TOAuth2Authenticator(const Settings& settings)
    : AuthorizationEndpoint(settings.authorizationEndpoint),
      AccessTokenEndpoint(settings.tokenEndpoint),
      ClientID(settings.clientId),
      ClientSecret(settings.clientSecret),
      AccessToken(settings.accessToken),
      RefreshToken(settings.refreshToken),
      caFile(settings.caFile) {}

QString TOAuth2Authenticator::AuthorizationRequestURI() const { return {}; }
void TOAuth2Authenticator::ChangeAuthCodeToAccesToken() { throw OAuth2Error("not available"); }

}  // namespace diskferry
