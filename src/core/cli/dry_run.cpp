#include "cli/dry_run.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "cli/console_copy_report.h"
#include "copy/folder_listings.h"
#include "copy/local_file.h"
#include "copy/path_mapping.h"
#include "copy/remote_claims.h"
#include "copy/same_file.h"
#include "copy/upload_checks.h"
#include "http/http_client.h"
#include "shell/run_control.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// Why the run would refuse item i before any request: its remote file is an earlier line's with another
// local file, or its remote folder holds an empty, "." or ".." level. Empty when it would not.
QString refusedBeforeAnyRequest(RemoteClaims& claims, const CopyList& list, qsizetype i, const RemoteTarget& target) {
  const ListLineParts parts = cutListLine(list.items.mappedAt(i), hostPathStyle());
  if (const auto earlier = claims.claim(int(i), target.directory + parts.fileName, list.items.at(i)))
    return Said::tr("тот же файл на Диске, что у строки %1, а файл другой").arg(list.lineNumber(*earlier));
  if (holdsDotOrEmptyLevel(target.directory)) return Said::tr("в папке на Диске будет уровень «..»");
  return {};
}

// Why the local file could not be sent: it is not there, is no regular file or cannot be opened. Empty
// when it opens.
QString unopenable(const QString& line) {
  QFile file;
  const int error = openLocalFile(line, file);
  if (error == 0) return {};
  if (error == ENOENT) return Said::tr("файла нет");
  if (error == EISDIR || error == EOPNOTSUPP) return Said::tr("не обычный файл");
  return Said::tr("файл не открывается: ") + QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace

int showDryRun(const QString& destination, const CopyList& list, RunOutput& output) {
  RemoteClaims claims;
  int problems = 0;
  for (qsizetype i = 0; i < list.items.size(); ++i) {
    const RemoteTarget target = remoteTargetOf(destination, list.items.mappedAt(i));
    QString problem = refusedBeforeAnyRequest(claims, list, i, target);
    if (problem.isEmpty()) problem = unopenable(list.items.at(i));
    problems += problem.isEmpty() ? 0 : 1;
    output.planned(i, target.file, problem);
  }
  output.plannedSummary(int(list.items.size()), problems);
  return problems;
}

RunOutput::PlanCounts showSecondRunPlan(const QString& destination, const CopyList& list, const DiskApi& api,
                                        DigestCache* digests, ConsoleCopyReport& report, RunOutput& output) {
  using Plan = RunOutput::Plan;
  RunControl& control = api.http.runControl();
  const int total = int(list.items.size());
  // Every line's remote file, and what refuses it before any request: only the others' folders are listed.
  std::vector<RemoteTarget> targets;
  std::vector<QString> refused;
  RemoteClaims claims;
  for (int i = 0; i < total; ++i) {
    targets.push_back(remoteTargetOf(destination, list.items.mappedAt(i)));
    refused.push_back(refusedBeforeAnyRequest(claims, list, i, targets.back()));
  }
  FolderListings listings(api, FolderListings::kLanes);
  int asked = 0;  // the first line whose folder has not been asked ahead
  const auto askAhead = [&](int from) {
    for (asked = std::max(asked, from); asked < total && listings.aheadOf(from) < FolderListings::kAhead; ++asked)
      if (refused[std::size_t(asked)].isEmpty())
        listings.askAhead(UploadChecks::folderOf(targets[std::size_t(asked)].file), asked);
  };
  const auto goOn = [&control] { return control.goOn(); };

  RunOutput::PlanCounts counts;
  report.runBegins(total);
  for (int i = 0; i < total && !control.stopped(); ++i) {
    const QString line = list.items.at(i);
    const QString& remoteFile = targets[std::size_t(i)].file;
    QString problem = refused[std::size_t(i)];
    Plan plan = Plan::Fail;
    if (problem.isEmpty()) {
      report.itemBegins(i, total, line);
      askAhead(i);
      const QString folder = UploadChecks::folderOf(remoteFile);
      const std::optional<FolderFiles>& files = listings.files(folder);
      const QString name = remoteFile.mid(remoteFile.lastIndexOf(u'/') + 1);
      // As in the run, a file found the same is not opened; any other is, when its turn comes to be sent.
      if (files && !control.stopped() && sameAsListed(line, *files, name, digests, goOn)) {
        plan = Plan::Unchanged;
      } else if (control.stopped()) {
        break;
      } else if (problem = unopenable(line); problem.isEmpty()) {
        if (const std::optional<HttpError>& failure = listings.failure(folder)) {
          // The run would send it uncompared: whether it would be sent cannot be told.
          problem = Said::tr("папка на Диске не прочитана: ") + QString::fromUtf8(failure->what());
          if (report.itemFailed) report.itemFailed();
          if (control.stopped()) break;
        } else {
          plan = Plan::Send;
        }
      }
    }
    (plan == Plan::Send ? counts.send : plan == Plan::Unchanged ? counts.unchanged : counts.problems) += 1;
    output.plannedSend(i, remoteFile, plan, problem);
  }
  return counts;
}

}  // namespace diskferry
