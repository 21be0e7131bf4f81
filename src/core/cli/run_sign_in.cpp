/*
 * Finds the access token a copy run works with and replaces it when the service refuses it midway.
 * signInForCopy chooses between the settings' token and the kept one, and renews through
 * renewedSignIn when the choice calls for it. RefusedTokenRenewal does the same renewal for a
 * refused token, at most once, and updates the RunSignIn it refers to. Both pass a renewed set to
 * keepRenewed before they overwrite the old refresh token, since that function compares the two.
 */
#include "cli/run_sign_in.h"

#include "auth/kept_sign_in.h"
#include "auth/oauth2_authenticator.h"
#include "auth/token_choice.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/console_copy_report.h"
#include "cli/stop_signals.h"
#include "config/settings.h"
#include "config/settings_writer.h"
#include "http/http_client.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// The refresh grant at the settings' token endpoint: the renewed set, or nothing with the reason
// (nothing either after a Stop).
std::optional<TokenSet> renewedSignIn(const Settings& settings, const QString& refreshToken, HttpClient& http,
                                      const StopSignals& stop, QString& problem) {
  TOAuth2Authenticator oauth(settings);
  oauth.RefreshToken = refreshToken;
  oauth.transport = &http;
  try {
    oauth.RefreshAccessToken();
  } catch (const OAuth2Error& failure) {
    // After a Stop the reason stays empty, which signInForCopy takes as the sign to print nothing.
    if (!stop.requested()) problem = QString::fromUtf8(failure.what());
    return std::nullopt;
  }
  return TokenSet{oauth.AccessToken, oauth.RefreshToken, oauth.AccessTokenExpiry};
}

// Kept where the Secret Service answered a moment ago; a refresh token of the settings file that the
// service rotated goes back into the file, or the next run (cron, a server) could not renew at all.
void keepRenewed(const Settings& settings, const RunSignIn& signIn, const TokenSet& renewed, Console& console) {
  if (QString problem; signIn.keptAgain && !KeptSignIn(settings.apiBase, settings.clientId).keep(renewed, problem))
    console.problem(Said::tr("Продлённый вход не сохранён: ") + problem);
  // signIn must still hold the refresh token the renewal was made with: an equal one in the
  // renewed set means it was not rotated, and the file needs no write.
  if (!signIn.fromSettings || renewed.refreshToken.isEmpty() || renewed.refreshToken == signIn.refreshToken) return;
  if (QString problem; !writeSetting(settings.filePath, QStringLiteral("oauth"), QStringLiteral("refresh_token"),
                                     renewed.refreshToken, problem))
    console.problem(Said::tr("Продлённый вход не записан в %1 (%2): при следующем запуске понадобится новый вход")
                        .arg(settings.filePath, problem));
}

// The Authorization value the disk requests carry with a token.
std::string authorizationOf(DiskApi api, const QString& token) {
  // api is a copy, so the caller's token is not changed; taking the value from diskHeaders keeps
  // it in the form the disk requests use.
  api.token = token;
  for (const auto& [name, value] : diskHeaders(api))
    if (name == "Authorization") return value;
  return {};
}

}  // namespace

RunSignIn signInForCopy(const Settings& settings, const std::optional<QDateTime>& presetExpiry, Console& console,
                        HttpClient& http, const StopSignals& stop) {
  const TokenSet preset{settings.accessToken, settings.refreshToken, presetExpiry};
  const QDateTime now = QDateTime::currentDateTime();
  const KeptSignIn keeper(settings.apiBase, settings.clientId);
  std::optional<TokenSet> kept;
  QString keptProblem;
  // The keyring is asked only when the settings' own token will not do.
  TokenSource source = chooseTokenSource(preset, std::nullopt, now);
  // When the preset token will not do, the choice is made again with the kept set in view, and may
  // still fall on renewing the preset one.
  if (source != TokenSource::Preset) {
    kept = keeper.load(keptProblem);
    source = chooseTokenSource(preset, kept, now);
  }
  RunSignIn signIn;
  // A keyring that reported a problem on loading is not written to after a renewal.
  signIn.keptAgain = source != TokenSource::Preset && keptProblem.isEmpty();
  signIn.fromSettings = source == TokenSource::Preset || source == TokenSource::RenewPreset;
  switch (source) {
    case TokenSource::Preset:
      signIn.accessToken = preset.accessToken;
      signIn.refreshToken = preset.refreshToken;
      return signIn;
    case TokenSource::Kept:
      signIn.accessToken = kept->accessToken;
      signIn.refreshToken = kept->refreshToken;
      return signIn;
    case TokenSource::None:
      if (keptProblem == keyringLockedText())
        console.problem(Said::tr("Вход в Яндекс Диск сохранён, но ") + keyringLockedText() +
                        Said::tr(": разблокируйте его и повторите"));
      else
        console.problem(Said::tr("Нет действующего входа в Яндекс Диск: ") + signInFirstText() +
                        (keptProblem.isEmpty() ? QString() : QStringLiteral(" (") + keptProblem + u')'));
      return {};
    case TokenSource::RenewKept:
    case TokenSource::RenewPreset:
      break;
  }

  if (settings.tokenEndpoint.isEmpty()) {
    console.problem(settings.missingMessage(QStringLiteral("oauth/token_endpoint")));
    return {};
  }
  QString problem;
  signIn.refreshToken = source == TokenSource::RenewKept ? kept->refreshToken : preset.refreshToken;
  const std::optional<TokenSet> renewed = renewedSignIn(settings, signIn.refreshToken, http, stop, problem);
  if (!renewed) {
    // No reason here means that a Stop cut the renewal, so nothing is told.
    if (!problem.isEmpty())
      console.problem(Said::tr("Вход в Яндекс Диск не продлён (") + problem + QStringLiteral("): ") +
                      signInFirstText());
    return {};
  }
  keepRenewed(settings, signIn, *renewed, console);
  signIn.accessToken = renewed->accessToken;
  signIn.refreshToken = renewed->refreshToken;
  return signIn;
}

// Gives the new Authorization value, or nothing when there is no renewed token to go on with. The
// refused value passed in is not looked at.
std::optional<std::string> RefusedTokenRenewal::operator()(const std::string&) {
  // A run that has already ended or been stopped gets neither a renewal nor a second ending line.
  if (m_report.endedWith() || m_stop.requested()) return std::nullopt;
  QString why;
  if (m_renewed) {
    why = Said::tr("Яндекс Диск не принял и продлённый вход: ");
  } else if (m_signIn.refreshToken.isEmpty() || m_settings.tokenEndpoint.isEmpty()) {
    why = Said::tr("Яндекс Диск не принял токен доступа, а продлить вход нечем: ");
  } else {
    // Set before the attempt, so the grant is tried once whether it succeeds or not.
    m_renewed = true;
    QString problem;
    if (const std::optional<TokenSet> renewed =
            renewedSignIn(m_settings, m_signIn.refreshToken, m_api.http, m_stop, problem)) {
      keepRenewed(m_settings, m_signIn, *renewed, m_console);
      m_signIn.accessToken = renewed->accessToken;
      m_signIn.refreshToken = renewed->refreshToken;
      return authorizationOf(m_api, renewed->accessToken);
    }
    if (m_stop.requested()) return std::nullopt;
    why =
        Said::tr("Яндекс Диск не принял токен доступа, а вход не продлён (") + problem + QStringLiteral("): ");
  }
  // The branches that got no new token meet here, each with its own reason, and the run ends with
  // kExitSignIn.
  m_report.endRun(why + signInFirstText(), kExitSignIn, m_api.http.runControl());
  return std::nullopt;
}

}  // namespace diskferry
