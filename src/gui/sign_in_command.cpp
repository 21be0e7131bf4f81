/*
 * Runs a browser sign-in started from the command line and turns its outcome into a console
 * message and an exit code. Missing settings and an unreadable token store end the run before a
 * window appears. While the modal dialog is open, its redirect handler writes to the locals oauth,
 * signedIn and failure, and the code after the dialog reads them to decide whether there are
 * tokens to store.
 */
#include "sign_in_command.h"

#include <exception>
#include <utility>

#include "auth/kept_sign_in.h"
#include "auth/oauth2_authenticator.h"
#include "auth/redirect_address.h"
#include "widgets/web_engine_login_browser.h"
#include "cli/command_line.h"
#include "cli/console.h"
#include "config/settings.h"

namespace diskferry {

int runSignInCommand(const Settings& settings, Console& console, Tfrm_OAuthWebForm::BrowserFactory makeBrowser) {
  // The sign-in is kept under the API base and the client id.
  const std::pair<const char*, const QString*> needed[] = {
      {"disk/api_base", &settings.apiBase},
      {"oauth/client_id", &settings.clientId},
      {"oauth/authorization_endpoint", &settings.authorizationEndpoint},
      {"oauth/token_endpoint", &settings.tokenEndpoint},
      {"oauth/redirect_uri", &settings.redirectUri}};
  for (const auto& [key, value] : needed) {
    if (value->isEmpty()) {
      console.problem(settings.missingMessage(QLatin1String(key)));
      return kExitNotStarted;
    }
  }
  // Asked before the dialog: a sign-in that cannot be kept is not worth the user's trouble.
  const KeptSignIn keeper(settings.apiBase, settings.clientId);
  // The load is made only for its problem text; the comma operator runs it first, then tests the
  // text it left.
  if (QString problem; (keeper.load(problem), !problem.isEmpty())) {
    console.problem(QStringLiteral("Вход не выполнен: ") + problem);
    return kExitFailed;
  }

  // A preset token of the settings is not what this sign-in brings.
  TOAuth2Authenticator oauth(settings);
  // Success is judged below by a non-empty access token, so a preset one left here could pass for
  // the result of the exchange.
  oauth.AccessToken.clear();
  oauth.RefreshToken.clear();
  oauth.AccessTokenExpiry.reset();

  if (!makeBrowser) {
    makeBrowser = [caFile = settings.caFile](QWidget* parent) { return new WebEngineLoginBrowser(caFile, parent); };
  }
  Tfrm_OAuthWebForm wf(nullptr, makeBrowser);
  QString failure;
  bool signedIn = false;
  wf.OnAfterRedirect = [&](const QString& AURL, bool& DoCloseWebView) {
    switch (classifyRedirect(AURL, settings.redirectUri)) {
      case RedirectKind::Error:
        DoCloseWebView = true;
        failure = QStringLiteral("Ошибка авторизации на Яндекс Диске, код: ") + redirectValue(AURL);
        break;
      case RedirectKind::Code:
        // Set before anything that can fail: the dialog closes whatever follows.
        DoCloseWebView = true;
        // An exception from the exchange becomes failure text here instead of unwinding through
        // the dialog that called the handler.
        try {
          oauth.AuthCode = redirectValue(AURL);
          oauth.ChangeAuthCodeToAccesToken();
          signedIn = !oauth.AccessToken.isEmpty();
          if (!signedIn) failure = QStringLiteral("Вход не выполнен: служба не выдала токен доступа");
        } catch (const std::exception& error) {
          failure = QString::fromUtf8(error.what());
        }
        break;
      case RedirectKind::Other:
        break;
    }
  };
  wf.ShowModalWithURL(oauth.AuthorizationRequestURI());

  // Closing the dialog before an error or code redirect leaves signedIn false and failure empty,
  // which is reported as a cancelled sign-in.
  if (!signedIn) {
    console.problem(failure.isEmpty() ? QStringLiteral("Вход отменён") : failure);
    return kExitFailed;
  }
  if (QString problem; !keeper.keep({oauth.AccessToken, oauth.RefreshToken, oauth.AccessTokenExpiry}, problem)) {
    console.problem(QStringLiteral("Вход выполнен, но не сохранён: ") + problem);
    return kExitFailed;
  }
  console.line(QStringLiteral("Вход в Яндекс Диск выполнен и сохранён"));
  return kExitDone;
}

}  // namespace diskferry
