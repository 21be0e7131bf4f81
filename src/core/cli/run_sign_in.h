#pragma once

#include "shell/said.h"

#include <QDateTime>
#include <QString>
#include <optional>
#include <string>

#include "disk/disk_requests.h"

namespace diskferry {

class Console;
class ConsoleCopyReport;
class HttpClient;
class StopSignals;
struct Settings;

// What a refused sign-in's line tells the user to do.
inline QString signInFirstText() { return Said::tr("выполните diskferry sign-in"); }

// The sign-in a run uses: its access token (empty when there is none) and what renews it.
struct RunSignIn {
  QString accessToken;
  QString refreshToken;
  // The keyring answered when it was asked: a renewal is kept there.
  bool keptAgain = false;
  // The refresh token is the settings file's: one the service rotates is written back there.
  bool fromSettings = false;
};

// The sign-in of the run, from the settings or the kept sign-in, renewed (on the run's client) and kept
// again when its access token has expired. No access token, with the reason told, when there is none.
RunSignIn signInForCopy(const Settings& settings, const std::optional<QDateTime>& presetExpiry, Console& console,
                        HttpClient& http, const StopSignals& stop);

// A token the service refuses before its expiry (revoked, or ended by a sign-in elsewhere) is renewed
// once with the refresh grant and kept again where the sign-in is kept; the refused requests go out
// again with it. When there is nothing to renew it with, or the renewal fails, the run ends at once
// with one line that says to sign in again.
class RefusedTokenRenewal {
 public:
  RefusedTokenRenewal(const Settings& settings, RunSignIn& signIn, const DiskApi& api, Console& console,
                      ConsoleCopyReport& report, const StopSignals& stop)
      : m_settings(settings), m_signIn(signIn), m_api(api), m_console(console), m_report(report), m_stop(stop) {}

  std::optional<std::string> operator()(const std::string& refused);

 private:
  const Settings& m_settings;
  RunSignIn& m_signIn;
  const DiskApi& m_api;
  Console& m_console;
  ConsoleCopyReport& m_report;
  const StopSignals& m_stop;
  bool m_renewed = false;
};

}  // namespace diskferry
