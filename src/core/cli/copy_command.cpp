#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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
#include "copy/digest_cache.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/path_mapping.h"
#include "copy/remote_claims.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "http/transport_context.h"
#include "http/transport_failure.h"
#include "shell/log_line.h"

namespace diskferry {

namespace {

// The progress line is redrawn at most this often: a terminal written to at every piece of an upload
// would slow the upload down.
constexpr qint64 kRedrawEveryMs = 200;

// The items diskferry copy goes over: the list without its empty lines (a blank line left at the end
// of a list edited by hand must not fail a nightly run; the window keeps every line an item), with
// the number of each item's line in the file.
struct CopyList {
  UploadList items;
  std::vector<qsizetype> lineNumbers;  // empty when no line was left out: item i is line i + 1
  qsizetype emptyLines = 0;

  qsizetype lineNumber(qsizetype index) const {
    return lineNumbers.empty() ? index + 1 : lineNumbers[std::size_t(index)];
  }
};

CopyList withoutEmptyLines(UploadList items) {
  CopyList list;
  for (qsizetype i = 0; i < items.size(); ++i) list.emptyLines += items.at(i).isEmpty() ? 1 : 0;
  if (list.emptyLines == 0) {
    list.items = std::move(items);
    return list;
  }
  QString kept;
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QString line = items.at(i);
    if (line.isEmpty()) continue;
    kept += line + u'\n';
    list.lineNumbers.push_back(i + 1);
  }
  list.items = splitListLines(std::move(kept));
  return list;
}

// The remote file a line goes to, as the run makes it (not encoded), and its remote folder.
struct RemoteTarget {
  QString directory;
  QString file;
};

RemoteTarget remoteTargetOf(const QString& destination, const QString& line) {
  const ListLineParts parts = cutListLine(line, hostPathStyle());
  const QString directory = remoteDirectoryText(destination, parts.localDirectory, hostPathStyle());
  const auto exists = [](const QString&, QString&) { return 200; };
  const auto created = [](const QString&, const QString&, QString&) { return 200; };
  QString unused;
  return {directory, makeFolderChain(directory, parts.fileName, unused, exists, created)};
}

// One JSON object on one line, its members in the order they are added.
class JsonLine {
 public:
  JsonLine& text(const char* name, const QString& value) { return add(name, terminalJsonString(value)); }
  JsonLine& number(const char* name, qint64 value) { return add(name, QString::number(value)); }
  JsonLine& flag(const char* name, bool value) { return add(name, QLatin1String(value ? "true" : "false")); }
  JsonLine& nothing(const char* name) { return add(name, QStringLiteral("null")); }
  QString done() const { return u'{' + m_members.join(u',') + u'}'; }

 private:
  JsonLine& add(const char* name, const QString& value) {
    m_members << u'"' + QLatin1String(name) + QStringLiteral("\":") + value;
    return *this;
  }
  QStringList m_members;
};

QString emptyLinesNote(qsizetype count) { return QStringLiteral("Пустые строки списка пропущены: %1").arg(count); }

// What diskferry copy prints on stdout, as --quiet, --verbose or --json ask. Problems go to stderr
// whatever the mode.
class RunOutput {
 public:
  RunOutput(Console& console, const CopyRequest& request, const CopyList& list)
      : m_console(console), m_mode(request.output), m_destination(request.destination), m_list(list) {}

  bool json() const { return m_mode == CopyOutput::Json; }

  // A note on the run (not an error): left out by --quiet; --json tells it in the summary.
  void note(const QString& text) {
    if (m_mode == CopyOutput::Normal || m_mode == CopyOutput::Verbose) m_console.line(text);
  }
  // A line of the run's own, the interruption line: with --json it goes to stderr.
  void runLine(const QString& text) { json() ? m_console.problem(text) : m_console.line(text); }

  void item(qsizetype index, const ItemEnd& end, bool interrupted) {
    const QString line = m_list.items.at(index);
    const bool failed = end.outcome == ItemEnd::Outcome::Failed;
    const bool identical = end.outcome == ItemEnd::Outcome::Identical;
    if (json()) {
      JsonLine object;
      object.text("type", QStringLiteral("item"))
          .number("line", m_list.lineNumber(index))
          .text("local", line)
          .text("remote", remoteTargetOf(m_destination, line).file);
      if (interrupted) {
        object.text("outcome", QStringLiteral("interrupted")).nothing("bytes").nothing("error");
      } else if (failed) {
        // The line of an item whose upload link could not be had tells no more than that.
        object.text("outcome", QStringLiteral("failed"))
            .nothing("bytes")
            .text("error", end.errorText.isEmpty() ? QStringLiteral("Адрес для загрузки не получен")
                                                   : joinedFailureBreaks(end.errorText));
      } else {
        object.text("outcome", identical ? QStringLiteral("skipped") : QStringLiteral("sent"))
            .number("bytes", QFileInfo(line).size())
            .nothing("error");
      }
      m_console.verbatim(object.done());
    } else if (interrupted) {
      m_console.line(QStringLiteral("Копирование файла прервано: ") + line);
    } else if (failed) {
      m_console.line(end.line);
    } else if (m_mode == CopyOutput::Verbose) {
      m_console.line((identical ? QStringLiteral("Пропущен, на Диске такой же: ") : QStringLiteral("Скопирован: ")) +
                     line + QStringLiteral(" → ") + remoteTargetOf(m_destination, line).file);
    }
  }

  // Skipping identical files, unchanged tells how many were found the same and not sent.
  void summary(int copied, int processed, int total, bool interrupted, std::optional<int> unchanged = {}) {
    if (!json()) {
      m_console.line(copiedLabelText(copied, total));
      if (unchanged) m_console.line(unchangedLine(*unchanged, total));
      return;
    }
    JsonLine object;
    object.text("type", QStringLiteral("summary"))
        .number("total", total)
        .number("copied", copied)
        .number("failed", processed - copied)
        .flag("interrupted", interrupted)
        .number("empty_lines", m_list.emptyLines);
    if (unchanged) object.number("unchanged", *unchanged);
    m_console.verbatim(object.done());
  }

  // A line of --dry-run: where it goes, and why the run would not copy it (empty when it would).
  void planned(qsizetype index, const QString& remote, const QString& problem) {
    const QString line = m_list.items.at(index);
    if (json()) {
      JsonLine object;
      object.text("type", QStringLiteral("item"))
          .number("line", m_list.lineNumber(index))
          .text("local", line)
          .text("remote", remote);
      problem.isEmpty() ? object.nothing("problem") : object.text("problem", problem);
      return m_console.verbatim(object.done());
    }
    if (problem.isEmpty() && m_mode == CopyOutput::Quiet) return;
    m_console.fields(problem.isEmpty() ? QStringList{line, remote} : QStringList{line, remote, problem});
  }

  void plannedSummary(int total, int problems) {
    if (!json()) return;
    m_console.verbatim(JsonLine()
                           .text("type", QStringLiteral("summary"))
                           .number("total", total)
                           .number("problems", problems)
                           .number("empty_lines", m_list.emptyLines)
                           .done());
  }

 private:
  Console& m_console;
  CopyOutput m_mode;
  QString m_destination;
  const CopyList& m_list;
};

// The terminal's side of a copy run: the run's lines, each item as the output mode tells it, and the
// progress line. Items are told in list order, as the run writes its lines: one that ends early waits
// for the items before it. An item that failed once a signal had stopped the run was cut by it, and its
// line says so. The signals' Stop is the run control's, which the client carries to every request of
// the run.
class ConsoleCopyReport final : public CopyReport, public TransferEvents {
 public:
  ConsoleCopyReport(Console& console, RunOutput& output, const StopSignals& stop)
      : m_console(console), m_output(output), m_signals(stop) {
    // The line is drawn again while the run waits with nothing moving (a connect, a held answer).
    if (m_console.showsProgress()) {
      QObject::connect(&m_redraw, &QTimer::timeout, [this] { draw(false); });
      m_redraw.start(kRedrawEveryMs);
    }
  }

  // Asked as an item fails, before it is told; it may end the run (endRun).
  std::function<void()> itemFailed;

  // Ends the run at once with one line of its own and the exit code it is to end with: the items
  // ended so far are told, nothing after them, not even the counters.
  void endRun(const QString& line, int exitCode, RunControl& control) {
    tellAll();
    m_endedWith = exitCode;
    m_console.problem(line);
    control.stop();
  }
  const std::optional<int>& endedWith() const { return m_endedWith; }

  void logLine(const QString& line) override {
    if (m_endedWith) return;
    // A failed item's line, told already in its turn.
    if (const auto due = std::find(m_linesDue.begin(), m_linesDue.end(), line); due != m_linesDue.end()) {
      m_linesDue.erase(due);
      return;
    }
    // The run's own lines come after every item it tells.
    tellAll();
    m_output.runLine(line);
  }
  void runBegins(int total) override { m_state.total = total; }
  void itemBegins(int index, int total, const QString& line) override {
    m_state = ProgressState{index, total, line, 0, -1, 0};
    draw(true);
  }
  void itemEnded(const ItemEnd& end) override {
    const bool failed = end.outcome == ItemEnd::Outcome::Failed;
    if (failed && itemFailed && !m_endedWith) itemFailed();
    if (m_endedWith) return;
    if (failed) m_linesDue.push_back(end.line);
    m_ended.emplace(end.index, Ended{end, failed && m_signals.signalled()});
    while (!m_ended.empty() && m_ended.begin()->first == m_nextToTell) tellFirst();
  }
  void itemDone(int, int, int) override {}

  // Tells every item that has ended and waits still: after a Stop, the items before it may never
  // have begun.
  void tellAll() {
    while (!m_ended.empty()) tellFirst();
  }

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

 private:
  struct Ended {
    ItemEnd end;
    bool interrupted;
  };

  void tellFirst() {
    const auto first = m_ended.begin();
    m_output.item(first->first, first->second.end, first->second.interrupted);
    m_nextToTell = first->first + 1;
    m_ended.erase(first);
  }

  void stepped(bool force) { draw(force); }

  void draw(bool force) {
    if (m_endedWith || !m_console.showsProgress() ||
        (!force && m_drawn.isValid() && m_drawn.elapsed() < kRedrawEveryMs))
      return;
    m_drawn.start();
    m_console.progress(progressLineText(m_state, m_console.width()));
  }

  Console& m_console;
  RunOutput& m_output;
  const StopSignals& m_signals;
  std::map<int, Ended> m_ended;  // items that have ended, by index, until their turn
  int m_nextToTell = 0;
  std::vector<QString> m_linesDue;  // the lines of failed items told already, which the run writes still
  ProgressState m_state;
  QElapsedTimer m_upload;
  QElapsedTimer m_drawn;
  QTimer m_redraw;
  std::optional<int> m_endedWith;  // the run was ended (endRun), with this exit code
};

const QString kSignInFirst = QStringLiteral("выполните diskferry sign-in");

// The sign-in a run uses: its access token (empty when there is none) and what renews it.
struct RunSignIn {
  QString accessToken;
  QString refreshToken;
  // The keyring answered when it was asked: a renewal is kept there.
  bool keptAgain = false;
};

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
    if (!stop.requested()) problem = QString::fromUtf8(failure.what());
    return std::nullopt;
  }
  return TokenSet{oauth.AccessToken, oauth.RefreshToken, oauth.AccessTokenExpiry};
}

// Kept where the Secret Service answered a moment ago; a session without one (cron, a server) renews
// from the settings' refresh token at every run, and is not told so every time.
void keepRenewed(const Settings& settings, const RunSignIn& signIn, const TokenSet& renewed, Console& console) {
  if (QString problem; signIn.keptAgain && !KeptSignIn(settings.apiBase, settings.clientId).keep(renewed, problem))
    console.problem(QStringLiteral("Продлённый вход не сохранён: ") + problem);
}

// The sign-in of the run, from the settings or the kept sign-in, renewed and kept again when its access
// token has expired. No access token, with the reason told, when there is none.
RunSignIn signInForCopy(const Settings& settings, const std::optional<QDateTime>& presetExpiry, Console& console,
                        HttpClient& http, const StopSignals& stop) {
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
  RunSignIn signIn;
  signIn.keptAgain = source != TokenSource::Preset && keptProblem.isEmpty();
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
      if (keptProblem == kKeyringLocked)
        console.problem(QStringLiteral("Вход в Яндекс Диск сохранён, но ") + kKeyringLocked +
                        QStringLiteral(": разблокируйте его и повторите"));
      else
        console.problem(QStringLiteral("Нет действующего входа в Яндекс Диск: ") + kSignInFirst +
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
  const std::optional<TokenSet> renewed = renewedSignIn(
      settings, source == TokenSource::RenewKept ? kept->refreshToken : preset.refreshToken, http, stop, problem);
  if (!renewed) {
    if (!problem.isEmpty())
      console.problem(QStringLiteral("Вход в Яндекс Диск не продлён (") + problem + QStringLiteral("): ") +
                      kSignInFirst);
    return {};
  }
  keepRenewed(settings, signIn, *renewed, console);
  signIn.accessToken = renewed->accessToken;
  signIn.refreshToken = renewed->refreshToken;
  return signIn;
}

// The Authorization value the disk requests carry with a token.
std::string authorizationOf(DiskApi api, const QString& token) {
  api.token = token;
  for (const auto& [name, value] : diskHeaders(api))
    if (name == "Authorization") return value;
  return {};
}

// A token the service refuses before its expiry (revoked, or ended by a sign-in elsewhere) is renewed
// once with the refresh grant and kept again where the sign-in is kept; the refused requests go out
// again with it. When there is nothing to renew it with, or the renewal fails, the run ends at once
// with one line that says to sign in again.
class RefusedTokenRenewal {
 public:
  RefusedTokenRenewal(const Settings& settings, RunSignIn& signIn, const DiskApi& api, Console& console,
                      ConsoleCopyReport& report, const StopSignals& stop)
      : m_settings(settings), m_signIn(signIn), m_api(api), m_console(console), m_report(report), m_stop(stop) {}

  std::optional<std::string> operator()(const std::string&) {
    if (m_report.endedWith() || m_stop.requested()) return std::nullopt;
    QString why;
    if (m_renewed) {
      why = QStringLiteral("Яндекс Диск не принял и продлённый вход: ");
    } else if (m_signIn.refreshToken.isEmpty() || m_settings.tokenEndpoint.isEmpty()) {
      why = QStringLiteral("Яндекс Диск не принял токен доступа, а продлить вход нечем: ");
    } else {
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
          QStringLiteral("Яндекс Диск не принял токен доступа, а вход не продлён (") + problem + QStringLiteral("): ");
    }
    m_report.endRun(why + kSignInFirst, kExitSignIn, m_api.http.runControl());
    return std::nullopt;
  }

 private:
  const Settings& m_settings;
  RunSignIn& m_signIn;
  const DiskApi& m_api;
  Console& m_console;
  ConsoleCopyReport& m_report;
  const StopSignals& m_stop;
  bool m_renewed = false;
};

// The line that ends a run whose requests reach no host: the service's address, why, and what to check.
QString unreachableLine(const QString& apiBase, const TransportFailure& failure) {
  return QStringLiteral("Не удалось соединиться с %1 (%2): проверьте сеть и параметр [disk] api_base")
      .arg(apiBase, QString::fromUtf8(failureText(failure)));
}

// What each item would become, without a request, and why the run would not copy a line: another
// file onto an earlier line's remote file, a remote folder with an empty, "." or ".." level, a local
// file that is not there, is no regular file or cannot be opened. The number of such lines.
int showDryRun(const QString& destination, const CopyList& list, RunOutput& output) {
  RemoteClaims claims;
  int problems = 0;
  for (qsizetype i = 0; i < list.items.size(); ++i) {
    const QString line = list.items.at(i);
    const RemoteTarget target = remoteTargetOf(destination, line);
    const ListLineParts parts = cutListLine(line, hostPathStyle());
    QString problem;
    QFile file;
    if (const auto earlier = claims.claim(int(i), target.directory + parts.fileName, line)) {
      problem = QStringLiteral("тот же файл на Диске, что у строки %1, а файл другой").arg(list.lineNumber(*earlier));
    } else if (holdsDotOrEmptyLevel(target.directory)) {
      problem = QStringLiteral("в папке на Диске будет пустой уровень, «.» или «..»");
    } else if (const int error = openLocalFile(line, file); error == ENOENT) {
      problem = QStringLiteral("файла нет");
    } else if (error == EISDIR || error == EOPNOTSUPP) {
      problem = QStringLiteral("не обычный файл");
    } else if (error != 0) {
      problem = QStringLiteral("файл не открывается: ") + QString::fromLocal8Bit(std::strerror(error));
    }
    problems += problem.isEmpty() ? 0 : 1;
    output.planned(i, target.file, problem);
  }
  output.plannedSummary(int(list.items.size()), problems);
  return problems;
}

}  // namespace

int runCopyCommand(const CopyRequest& request, const Settings& settings, Console& console) {
  if (QString problem; !request.logFile.isEmpty() && !console.logTo(request.logFile, problem)) {
    console.problem(QStringLiteral("diskferry: журнал «%1» не открыт: %2").arg(request.logFile, problem));
    return kExitNotStarted;
  }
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
  const CopyList list = withoutEmptyLines(std::move(items));
  RunOutput output(console, request, list);
  if (request.dryRun) return showDryRun(request.destination, list, output) == 0 ? kExitDone : kExitFailed;
  if (list.emptyLines > 0) output.note(emptyLinesNote(list.emptyLines));
  if (list.items.isEmpty()) {
    // Nothing to copy is nothing left undone: a nightly list of new files is often empty.
    output.json() ? output.summary(0, 0, 0, false) : console.line(kListEmptyLine);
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

  // The client carries the run control that the signals stop: from here on its engine cuts every
  // request at once when one comes.
  HttpClient http;
  const StopSignals stop(http.runControl());
  http.setCaFile(settings.caFile);
  RunSignIn signIn = signInForCopy(settings, presetExpiry, console, http, stop);
  if (stop.requested()) {
    output.runLine(kCopyStoppedLine);
    return kExitFailed;
  }
  if (signIn.accessToken.isEmpty()) return kExitNotStarted;

  ConsoleCopyReport report(console, output, stop);
  http.setEvents(&report);
  const DiskApi api{http, settings.apiBase.toStdString(), signIn.accessToken};
  http.context().renewAuthorization = RefusedTokenRenewal(settings, signIn, api, console, report, stop);
  // Every item would fail the same way while the service cannot be reached at all (after the retries
  // asked for): the run ends with one line instead.
  report.itemFailed = [&report, &http, &settings] {
    if (const auto& failure = http.context().nothingReached(); failure && hostUnreachable(*failure))
      report.endRun(unreachableLine(settings.apiBase, *failure), kExitFailed, http.runControl());
  };
  const CopyOutcome outcome = CopyEngine(api, report,
                                         CopyOptions{request.skipIdentical, request.retries,
                                                     request.trustEnsuredFolders, request.parallel, true,
                                                     DigestCache::defaultPath()})
                                  .run(request.destination, list.items);
  http.setEvents(nullptr);
  http.context().renewAuthorization = nullptr;
  // A connection let go may still carry an upload the service reads to its end: its close is waited
  // for a moment, unless a Stop waits for nothing.
  http.engine().awaitConnectionsLetGo(Engine::Clock::now() + ConnectionPool::kLeaveAtMost);
  if (const std::optional<int>& exitCode = report.endedWith()) return *exitCode;
  report.tellAll();

  // A Stop during the last item ends no further item, and so is not seen by the run's own check; a
  // script is told all the same.
  if (stop.requested() && !outcome.stopped) output.runLine(kCopyStoppedLine);
  output.summary(outcome.copied, outcome.processed, outcome.total, stop.requested(),
                 request.skipIdentical ? std::optional<int>(outcome.unchanged) : std::nullopt);
  return outcome.copied == outcome.total && !stop.requested() ? kExitDone : kExitFailed;
}

}  // namespace diskferry
