#include <QDateTime>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "cli/commands.h"
#include "cli/console.h"
#include "cli/console_copy_report.h"
#include "cli/dry_run.h"
#include "cli/run_output.h"
#include "cli/run_sign_in.h"
#include "cli/stop_signals.h"
#include "config/settings.h"
#include "copy/copy_engine.h"
#include "copy/digest_cache.h"
#include "copy/list_file.h"
#include "copy/named_sources.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "http/transport_context.h"
#include "http/transport_failure.h"
#include "shell/said.h"

namespace diskferry {

namespace {

QString emptyLinesNote(qsizetype count) { return Said::tr("Пустые строки списка пропущены: %1").arg(count); }

// The line that ends a run whose requests reach no host: the service's address, why, and what to check.
QString unreachableLine(const QString& apiBase, const TransportFailure& failure) {
  return Said::tr("Не удалось соединиться с %1 (%2): проверьте сеть и параметр [disk] api_base")
      .arg(apiBase, QString::fromUtf8(failureText(failure)));
}

// --dry-run --skip-identical, signed in: the listings read, each line marked, the summary. Ends as the
// dry run without requests ends (1 when a line would fail), or as a run ends that was stopped or ended
// itself.
int dryRunOfSecondRun(const CopyRequest& request, const CopyList& list, const DiskApi& api, ConsoleCopyReport& report,
                      RunOutput& output, const StopSignals& stop) {
  DigestCache digests(DigestCache::defaultPath());
  digests.leaveUnreadFile();
  if (!digests.problem().isEmpty()) output.runLine(digests.problem());
  const RunOutput::PlanCounts counts = showSecondRunPlan(request.destination, list, api, &digests, report, output);
  // What it hashed spares the run that copies a read; it is kept as such a run keeps it.
  if (!digests.save())
    output.runLine(Said::tr("Кэш контрольных сумм %1 не записан").arg(DigestCache::defaultPath()));
  api.http.setEvents(nullptr);
  api.http.context().renewAuthorization = nullptr;
  if (const std::optional<int>& exitCode = report.endedWith()) {
    if (output.json()) output.plannedSendSummary(counts, false, report.endedLine());
    return *exitCode;
  }
  if (stop.requested()) output.runLine(copyStoppedLine());
  output.plannedSendSummary(counts, stop.requested());
  if (stop.signalled()) return stop.exitStatus();
  return counts.problems == 0 && !stop.requested() ? kExitDone : kExitFailed;
}

}  // namespace

int runCopyCommand(const CopyRequest& request, const Settings& settings, Console& console) {
  // Nothing was done: the problem's line on stderr, and with --json a summary that says why.
  const auto notStarted = [&console, &request] {
    tellNotStarted(console, request, console.lastProblem());
    return kExitNotStarted;
  };
  if (QString problem; !request.logFile.isEmpty() && !console.logTo(request.logFile, problem)) {
    console.problem(Said::tr("diskferry: журнал «%1» не открыт: %2").arg(request.logFile, problem));
    return notStarted();
  }
  UploadList items;
  // What going through the named folders told: its lines come once the run's output is set up.
  std::vector<std::pair<QString, bool>> walkNotes;
  bool walkProblem = false;
  if (!request.sources.isEmpty()) {
    items = listNamedSources(request.sources, WalkOptions{request.excludes, request.followLinks},
                             [&walkNotes, &walkProblem](const QString& line, bool problem) {
                               walkNotes.emplace_back(line, problem);
                               walkProblem = walkProblem || problem;
                             });
  } else if (const int error = readListFile(request.listFile, settings.codepage, items); error != 0) {
    console.problem(error == ENOENT    ? listMissingLine() + QStringLiteral(" (") + request.listFile + u')'
                    : error == EILSEQ ? settings.badValueMessage(QStringLiteral("list/codepage"), settings.codepage)
                                      : Said::tr("Ошибка копирования. Список файлов не прочитан: %1: %2")
                                            .arg(request.listFile, QString::fromLocal8Bit(std::strerror(error))));
    return notStarted();
  }
  // Whatever came after a NUL would be left undone unseen: the list is refused before anything is sent.
  if (const auto& cut = items.endedAtNul()) {
    console.problem(QStringLiteral("diskferry: ") + listEndedAtNulLine(*cut) + QStringLiteral(" (") + request.listFile +
                    u')');
    return notStarted();
  }
  const CopyList list = withoutEmptyLines(std::move(items));
  RunOutput output(console, request, list);
  // A folder that could not be read leaves its files behind: the run does not end as all copied.
  for (const auto& [line, problem] : walkNotes) problem ? console.problem(line) : output.note(line);
  const auto orWalkProblem = [walkProblem](int code) { return code == kExitDone && walkProblem ? kExitFailed : code; };
  // A dry run that compares nothing asks nothing, and needs no sign-in.
  if (request.dryRun && !request.skipIdentical)
    return orWalkProblem(showDryRun(request.destination, list, output) == 0 ? kExitDone : kExitFailed);
  if (request.dryRun && list.items.isEmpty()) {
    output.plannedSendSummary({}, false);
    return orWalkProblem(kExitDone);
  }
  if (list.emptyLines > 0 && !request.dryRun) output.note(emptyLinesNote(list.emptyLines));
  if (list.items.isEmpty()) {
    // Nothing to copy is nothing left undone: a nightly list of new files is often empty.
    output.json() ? output.summary(0, 0, 0, false) : console.line(listEmptyLine());
    return orWalkProblem(kExitDone);
  }

  if (settings.apiBase.isEmpty()) {
    console.problem(settings.missingMessage(QStringLiteral("disk/api_base")));
    return notStarted();
  }
  std::optional<QDateTime> presetExpiry;
  if (!settings.accessTokenExpiry.isEmpty()) {
    presetExpiry = QDateTime::fromString(settings.accessTokenExpiry, Qt::ISODate);
    if (!presetExpiry->isValid()) {
      console.problem(
          settings.badValueMessage(QStringLiteral("oauth/access_token_expiry"), settings.accessTokenExpiry));
      return notStarted();
    }
  }

  // The client carries the run control that the signals stop: from here on its engine cuts every
  // request at once when one comes.
  HttpClient http;
  const StopSignals stop(http.runControl());
  http.setCaFile(settings.caFile);
  RunSignIn signIn = signInForCopy(settings, presetExpiry, console, http, stop);
  if (stop.requested()) {
    output.runLine(copyStoppedLine());
    return stop.signalled() ? stop.exitStatus() : kExitFailed;
  }
  if (signIn.accessToken.isEmpty()) return notStarted();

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
  if (request.dryRun) return orWalkProblem(dryRunOfSecondRun(request, list, api, report, output, stop));
  const CopyOutcome outcome = CopyEngine(api, report,
                                         CopyOptions{request.skipIdentical, request.retries,
                                                     request.trustEnsuredFolders, request.parallel, true,
                                                     DigestCache::defaultPath(), request.verify})
                                  .run(request.destination, list.items);
  http.setEvents(nullptr);
  http.context().renewAuthorization = nullptr;
  // A connection let go may still carry an upload the service reads to its end: its close is waited
  // for a moment, unless a Stop waits for nothing.
  http.engine().awaitConnectionsLetGo(Engine::Clock::now() + ConnectionPool::kLeaveAtMost);
  if (const std::optional<int>& exitCode = report.endedWith()) {
    // The run ended itself with its line; a script reading --json is told it in the summary.
    if (output.json())
      output.summary(outcome.copied, outcome.processed, outcome.total, false, std::nullopt, report.endedLine());
    return *exitCode;
  }

  // A Stop during the last item ends no further item, and so is not seen by the run's own check; a
  // script is told all the same.
  if (stop.requested() && !outcome.stopped) output.runLine(copyStoppedLine());
  output.summary(outcome.copied, outcome.processed, outcome.total, stop.requested(),
                 request.skipIdentical ? std::optional<int>(outcome.unchanged) : std::nullopt);
  // A run a signal ended exits as the signal's own end would have told the shell.
  if (stop.signalled()) return stop.exitStatus();
  return orWalkProblem(outcome.copied == outcome.total && !stop.requested() ? kExitDone : kExitFailed);
}

}  // namespace diskferry
