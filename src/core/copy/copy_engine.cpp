/*
 * Forms the outer layer of a copy run: default report hooks, the texts of its outcome lines, and
 * an engine that gives each run a new ItemPipeline. The engine holds the API, the options and the
 * folder chains, so the chains object outlives a single run and also serves ensureFolderChain.
 */
#include "copy/copy_engine.h"

#include <utility>

#include "copy/item_pipeline.h"
#include "shell/said.h"

namespace diskferry {

void CopyReport::itemBegins(int, int, const QString&) {}
void CopyReport::itemEnded(const ItemEnd&) {}

void CopyReport::itemInTurn(const ItemEnd& end) {
  if (end.outcome == ItemEnd::Outcome::Failed) logLine(end.line);
}
void CopyReport::transfersMoved(std::int64_t, std::int64_t) {}
void CopyReport::itemRetries(const ItemRetry&) {}

QString unchangedLine(int unchanged, int total) {
  return Said::tr("Без изменений, не отправлено: %1 из %2 файлов").arg(unchanged).arg(total);
}

QString chainFailedLine(const QString& line, const QString& errorText) {
  return Said::tr("Ошибка копирования файла: ") + line + QStringLiteral(", error: ") + errorText;
}

// An empty errorText drops the whole ErrorMessage part, so the line ends with the item's own text.
QString uploadFailedLine(const QString& line, const QString& errorText) {
  const QString failed = Said::tr("Ошибка копирования файла: ") + line;
  return errorText.isEmpty() ? failed : failed + QStringLiteral(", ErrorMessage: ") + errorText;
}

QString checkFailedLine(const QString& line, const QString& problem) {
  return Said::tr("Файл не прошёл проверку на Диске: ") + line + QStringLiteral(": ") + problem;
}

// m_chains is built from m_api, since api has been moved from by then; this needs m_api declared
// before m_chains in the class.
CopyEngine::CopyEngine(DiskApi api, CopyReport& report, CopyOptions options, PathStyle style)
    : m_api(std::move(api)),
      m_report(report),
      m_options(options),
      m_chains(m_api, options.trustEnsuredFolders, options.retries, style) {}

CopyOutcome CopyEngine::run(const QString& destination, const UploadList& items) {
  return ItemPipeline(m_api, m_report, m_options, m_chains).run(destination, items);
}

QString CopyEngine::ensureFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage) {
  return m_chains.ensure(remoteDirectory, fileName, errorMessage);
}

}  // namespace diskferry
