#include <algorithm>
#include <chrono>
#include <exception>
#include <utility>

#include "auth/device_code.h"
#include "auth/kept_sign_in.h"
#include "auth/oauth2_authenticator.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/stop_signals.h"
#include "config/settings.h"
#include "config/settings_writer.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "shell/said.h"

namespace diskferry {

namespace {

using Clock = std::chrono::steady_clock;

// What the service asks of a client it finds polling too often, for this poll and every later one.
constexpr std::chrono::seconds kSlowDownStep(5);

// The one line of a sign-in that ended itself, and its exit code.
int failed(Console& console, const QString& line) {
  console.problem(line);
  return kExitFailed;
}

// Where the sign-in went, in one line; or the line that says it could not be kept.
int keep(const Settings& settings, const TOAuth2Authenticator& oauth, bool keyring, Console& console) {
  QString problem;
  if (keyring) {
    if (!KeptSignIn(settings.apiBase, settings.clientId)
             .keep({oauth.AccessToken, oauth.RefreshToken, oauth.AccessTokenExpiry}, problem))
      return failed(console, Said::tr("Вход выполнен, но не сохранён: ") + problem);
    console.line(Said::tr("Вход в Яндекс Диск выполнен и сохранён в хранилище паролей"));
    return kExitDone;
  }
  // Without a keyring the settings file holds the sign-in, as copy reads it: the access token while it
  // lasts, then the refresh token. All three in one write, and any earlier preset replaced.
  const QString expiry =
      oauth.AccessTokenExpiry ? oauth.AccessTokenExpiry->toUTC().toString(Qt::ISODate) : QString();
  if (!writeSettings(settings.filePath, QStringLiteral("oauth"),
                     {{QStringLiteral("refresh_token"), oauth.RefreshToken},
                      {QStringLiteral("access_token"), oauth.AccessToken},
                      {QStringLiteral("access_token_expiry"), expiry}},
                     problem))
    return failed(console, Said::tr("Вход выполнен, но не записан в %1: %2").arg(settings.filePath, problem));
  console.line(Said::tr("Вход в Яндекс Диск выполнен и сохранён в файле настроек %1 (хранилища паролей нет)")
                   .arg(settings.filePath));
  return kExitDone;
}

}  // namespace

int runDeviceSignInCommand(const Settings& settings, Console& console) {
  // The sign-in is kept under the API base and the client id; the polls go to the token endpoint.
  const std::pair<const char*, const QString*> needed[] = {{"disk/api_base", &settings.apiBase},
                                                           {"oauth/client_id", &settings.clientId},
                                                           {"oauth/token_endpoint", &settings.tokenEndpoint}};
  for (const auto& [key, value] : needed) {
    if (value->isEmpty()) {
      console.problem(settings.missingMessage(QLatin1String(key)));
      return kExitNotStarted;
    }
  }
  TOAuth2Authenticator oauth(settings);
  if (oauth.DeviceCodeEndpoint.isEmpty()) {
    console.problem(settings.missingMessage(QStringLiteral("oauth/device_code_endpoint")));
    return kExitNotStarted;
  }
  // A preset token of the settings is not what this sign-in brings.
  oauth.AccessToken.clear();
  oauth.RefreshToken.clear();
  oauth.AccessTokenExpiry.reset();

  // Asked before the code: the user's trouble is not wasted on a sign-in that has nowhere to go. A
  // session without a Secret Service keeps it in the settings file; a locked keyring is one the user
  // has, and is not bypassed.
  QString keyringProblem;
  KeptSignIn(settings.apiBase, settings.clientId).load(keyringProblem);
  if (keyringProblem == keyringLockedText()) return failed(console, Said::tr("Вход не выполнен: ") + keyringProblem);
  const bool keyring = keyringProblem.isEmpty();

  // Ctrl+C and SIGTERM stop the client's engine: the request in flight is cut and the wait between
  // polls ends at once.
  HttpClient http;
  const StopSignals stop(http.runControl());
  http.setCaFile(settings.caFile);
  oauth.transport = &http;
  const auto stopped = [&console, &stop] {
    console.problem(Said::tr("Вход прерван"));
    return stop.signalled() ? stop.exitStatus() : kExitFailed;
  };

  DeviceCode code;
  try {
    code = oauth.RequestDeviceCode();
  } catch (const std::exception& error) {
    if (stop.requested()) return stopped();
    return failed(console, Said::tr("Вход не выполнен: ") + QString::fromUtf8(error.what()));
  }
  console.line(Said::tr("Откройте %1 и введите код: %2").arg(code.verificationUrl, code.userCode));

  const QString expired = Said::tr("Код входа истёк: выполните diskferry sign-in --device снова");
  const Clock::time_point lapses = Clock::now() + code.expiresIn;
  std::chrono::milliseconds interval = code.interval;
  for (;;) {
    const Clock::time_point now = Clock::now();
    if (now >= lapses) return failed(console, expired);
    // The last poll goes out as the code lapses, so that a code allowed at the last moment still counts.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(lapses - now);
    if (!http.runControl().wait(std::min(interval, left))) return stopped();
    TOAuth2Authenticator::DevicePoll poll;
    try {
      poll = oauth.PollDeviceToken(code.deviceCode);
    } catch (const std::exception& error) {
      if (stop.requested()) return stopped();
      return failed(console, Said::tr("Вход не выполнен: ") + QString::fromUtf8(error.what()));
    }
    switch (poll) {
      case TOAuth2Authenticator::DevicePoll::Pending:
        break;
      case TOAuth2Authenticator::DevicePoll::SlowDown:
        interval = std::min<std::chrono::milliseconds>(interval + kSlowDownStep, kMostPollInterval);
        break;
      case TOAuth2Authenticator::DevicePoll::Expired:
        return failed(console, expired);
      case TOAuth2Authenticator::DevicePoll::Denied:
        return failed(console, Said::tr("Вход отклонён на странице входа"));
      case TOAuth2Authenticator::DevicePoll::Granted:
        return keep(settings, oauth, keyring, console);
    }
  }
}

}  // namespace diskferry
