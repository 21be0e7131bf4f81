#include "cli/dry_run.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#include "cli/run_output.h"
#include "copy/local_file.h"
#include "copy/path_mapping.h"
#include "copy/remote_claims.h"

namespace diskferry {

int showDryRun(const QString& destination, const CopyList& list, RunOutput& output) {
  RemoteClaims claims;
  int problems = 0;
  for (qsizetype i = 0; i < list.items.size(); ++i) {
    const QString line = list.items.at(i);
    const QString mapped = list.items.mappedAt(i);
    const RemoteTarget target = remoteTargetOf(destination, mapped);
    const ListLineParts parts = cutListLine(mapped, hostPathStyle());
    QString problem;
    QFile file;
    if (const auto earlier = claims.claim(int(i), target.directory + parts.fileName, line)) {
      problem = QStringLiteral("тот же файл на Диске, что у строки %1, а файл другой").arg(list.lineNumber(*earlier));
    } else if (holdsDotOrEmptyLevel(target.directory)) {
      problem = QStringLiteral("в папке на Диске будет уровень «..»");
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

}  // namespace diskferry
