#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <chrono>
#include <optional>

#include "auth/kept_sign_in.h"
#include "auth/oauth2_authenticator.h"
#include "auth/token_choice.h"
#include "cli/commands.h"
#include "cli/console.h"
#include "cli/progress_line.h"
#include "cli/stop_signals.h"
#include "config/settings.h"
#include "copy/copy_engine.h"
#include "copy/copy_progress.h"
#include "copy/list_file.h"
#include "copy/path_mapping.h"
#include "copy/remote_claims.h"
#include "http/http_client.h"

namespace diskferry {

namespace {

// The progress line is redrawn at most this often: a terminal written to at every piece of an upload
// would slow the upload down.
constexpr qint64 kRedrawEveryMs = 200;

// The terminal's side of a copy run: the run's lines and the progress line. The signals' Stop is the
// run control's, which the client carries to every request of the run.
class ConsoleCopyReport final : public CopyReport, public TransferEvents {
 public:
  explicit ConsoleCopyReport(Console& console) : m_console(console) {}

  void logLine(const QString& line) override { m_console.line(line); }
  void runBegins(int total) override { m_state.total = total; }
  void itemBegins(int index, int total, const QString& line) override {
    m_state = ProgressState{index, total, line, 0, -1, 0};
    draw(true);
  }
  void itemDone(int, int, int) override {}

  void workBegin(WorkMode mode, std::int64_t workCountMax) override {
    if (mode == WorkMode::Write) {
      m_state.size = workCountMax;
      m_state.sent = 0;
      m_upload.start();
    }
    stepped(true);
  }
  void work(WorkMode mode, std::int64_t workCount) override {
    if (mode == WorkMode::Write) {
      m_state.sent = workCount;
      m_state.seconds = static_cast<double>(m_upload.elapsed()) / 1000;
    }
    stepped(false);
  }
  void workEnd(WorkMode) override { stepped(false); }
  // Side by side, the line tells the bytes of every upload in flight; their sum has no one rate.
  void transfersMoved(std::int64_t sent, std::int64_t size) override {
    m_state.sent = sent;
    m_state.size = size > 0 ? size : -1;
    m_state.seconds = 0;
    draw(false);
  }
  void waiting() override { stepped(false); }

 private:
  void stepped(bool force) {
    QCoreApplication::processEvents();
    draw(force);
  }

  void draw(bool force) {
    if (!m_console.showsProgress() || (!force && m_drawn.isValid() && m_drawn.elapsed() < kRedrawEveryMs)) return;
    m_drawn.start();
    m_console.progress(progressLineText(m_state, m_console.width()));
  }

  Console& m_console;
  ProgressState m_state;
  QElapsedTimer m_upload;
  QElapsedTimer m_drawn;
};

// The access token of the run, from the settings or the kept sign-in, renewed and kept again when it
// has expired. Empty, with the reason told, when there is none.
QString accessTokenForCopy(const Settings& settings, const std::optional<QDateTime>& presetExpiry, Console& console,
                           const StopSignals& stop) {
  const TokenSet preset{settings.accessToken, settings.refreshToken, presetExpiry};
  const QDateTime now = QDateTime::currentDateTime();
  const KeptSignIn keeper(settings.apiBase, settings.clientId);
  std::optional<TokenSet> kept;
  QString keptProblem;
  // The keyring is asked only when the settings' own token will not do.
  TokenSource source = chooseTokenSource(preset, std::nullopt, now);
  if (source != TokenSource::Preset) {
    kept = keeper.load(keptProblem);
    source = chooseTokenSource(preset, kept, now);
  }
  const QString signInFirst = QStringLiteral("выполните diskferry sign-in");
  switch (source) {
    case TokenSource::Preset:
      return preset.accessToken;
    case TokenSource::Kept:
      return kept->accessToken;
    case TokenSource::None:
      if (keptProblem == kKeyringLocked)
        console.problem(QStringLiteral("Вход в Яндекс Диск сохранён, но ") + kKeyringLocked +
                        QStringLiteral(": разблокируйте его и повторите"));
      else
        console.problem(QStringLiteral("Нет действующего входа в Яндекс Диск: ") + signInFirst +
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
  TOAuth2Authenticator oauth(settings);
  oauth.RefreshToken = source == TokenSource::RenewKept ? kept->refreshToken : preset.refreshToken;
  oauth.cancelled = [&stop] { return stop.requested(); };
  try {
    oauth.RefreshAccessToken();
  } catch (const OAuth2Error& failure) {
    if (!stop.requested())
      console.problem(QStringLiteral("Вход в Яндекс Диск не продлён (") + QString::fromUtf8(failure.what()) +
                      QStringLiteral("): ") + signInFirst);
    return {};
  }
  // Kept where the Secret Service answered a moment ago; a session without one (cron, a server) renews
  // from the settings' refresh token at every run, and is not told so every time.
  const TokenSet renewed{oauth.AccessToken, oauth.RefreshToken, oauth.AccessTokenExpiry};
  if (QString problem; keptProblem.isEmpty() && !keeper.keep(renewed, problem))
    console.problem(QStringLiteral("Продлённый вход не сохранён: ") + problem);
  return renewed.accessToken;
}

// What each item would become, without a request.
void showDryRun(const QString& destination, const UploadList& items, Console& console) {
  const auto exists = [](const QString&, QString&) { return 200; };
  const auto created = [](const QString&, const QString&, QString&) { return 200; };
  RemoteClaims claims;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString line = items.at(i);
    const ListLineParts parts = cutListLine(line, hostPathStyle());
    const QString remoteDirectory = remoteDirectoryText(destination, parts.localDirectory, hostPathStyle());
    QString unused;
    QStringList fields{line, makeFolderChain(remoteDirectory, parts.fileName, unused, exists, created)};
    // A line that the run would refuse says so.
    if (const auto earlier = claims.claim(int(i), remoteDirectory + parts.fileName, line))
      fields << QStringLiteral("тот же файл на Диске, что у строки %1, а файл другой").arg(*earlier + 1);
    console.fields(fields);
  }
}

}  // namespace

int runCopyCommand(const CopyRequest& request, const Settings& settings, Console& console) {
  UploadList items;
  if (loadListFile(request.listFile, settings.codepage, items) == -1) {
    console.problem(kListMissingLine + QStringLiteral(" (") + request.listFile + u')');
    return kExitNotStarted;
  }
  // Whatever came after a NUL would be left undone unseen: the list is refused before anything is sent.
  if (const auto& cut = items.endedAtNul()) {
    console.problem(QStringLiteral("diskferry: ") + listEndedAtNulLine(*cut) + QStringLiteral(" (") + request.listFile +
                    u')');
    return kExitNotStarted;
  }
  if (items.isEmpty()) {
    // Nothing to copy is nothing left undone: a nightly list of new files is often empty.
    console.line(kListEmptyLine);
    return kExitDone;
  }
  if (request.dryRun) {
    showDryRun(request.destination, items, console);
    return kExitDone;
  }

  if (settings.apiBase.isEmpty()) {
    console.problem(settings.missingMessage(QStringLiteral("disk/api_base")));
    return kExitNotStarted;
  }
  std::optional<QDateTime> presetExpiry;
  if (!settings.accessTokenExpiry.isEmpty()) {
    presetExpiry = QDateTime::fromString(settings.accessTokenExpiry, Qt::ISODate);
    if (!presetExpiry->isValid()) {
      console.problem(
          settings.badValueMessage(QStringLiteral("oauth/access_token_expiry"), settings.accessTokenExpiry));
      return kExitNotStarted;
    }
  }

  // The client carries the run control that the signals stop: from here on every request honours it.
  HttpClient http;
  const StopSignals stop(http.runControl());
  // A command told to stop stops now, also a request that waits for its answer.
  http.runControl().setStopAtOnce(true);
  const QString token = accessTokenForCopy(settings, presetExpiry, console, stop);
  if (stop.requested()) {
    console.line(kCopyStoppedLine);
    return kExitFailed;
  }
  if (token.isEmpty()) return kExitNotStarted;

  http.setCaFile(settings.caFile);
  ConsoleCopyReport report(console);
  http.setEvents(&report);
  DiskApi api{http, settings.apiBase.toStdString(), token};
  const CopyOutcome outcome =
      CopyEngine(api, report,
                 CopyOptions{request.skipIdentical, request.retries, request.trustEnsuredFolders, request.parallel})
          .run(request.destination, items);
  http.setEvents(nullptr);

  // A Stop during the last item ends no further item, and so is not seen by the run's own check; a
  // script is told all the same.
  if (stop.requested() && !outcome.stopped) console.line(kCopyStoppedLine);
  console.line(copiedLabelText(outcome.copied, outcome.total));
  return outcome.copied == outcome.total && !stop.requested() ? kExitDone : kExitFailed;
}

}  // namespace diskferry
