/*
 * Copies the listed local files to the remote disk one after another. For each line, run derives
 * the remote directory, has ensureFolderChain make the folders, and hands the encoded path that
 * comes back to uploadFile. A failed item is logged and the loop moves on, while a stop request
 * ends the run early with the counts reached so far.
 */
#include "copy/copy_engine.h"

#include <QFile>
#include <exception>
#include <optional>
#include <utility>

#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/overdue_upload.h"
#include "disk/http_client.h"
#include "disk/transport_failure.h"

namespace diskferry {

CopyEngine::CopyEngine(DiskApi api, CopyReport& report, PathStyle style)
    : m_api(std::move(api)), m_report(report), m_style(style) {}

CopyOutcome CopyEngine::run(const QString& destination, const UploadList& items) {
  CopyOutcome outcome;
  outcome.total = static_cast<int>(items.size());
  m_report.runBegins(outcome.total);

  for (int i = 0; i < outcome.total; ++i) {
    // Stop is looked at here only between items, so the line in hand is finished and counted
    // first.
    if (m_report.stopRequested()) {
      m_report.logLine(kCopyStoppedLine);
      outcome.stopped = true;
      return outcome;
    }
    const QString line = items.at(i);
    const ListLineParts parts = cutListLine(line, m_style);
    const QString remoteDirectory = remoteDirectoryText(destination, parts.localDirectory, m_style);
    QString errorText;
    const QString remoteFile = ensureFolderChain(remoteDirectory, parts.fileName, errorText);

    const QString failed = QStringLiteral("Ошибка копирования файла: ") + line;
    // An empty path means the folder chain failed, so no upload is tried.
    if (remoteFile.isEmpty())
      m_report.logLine(failed + QStringLiteral(", error: ") + errorText);
    else if (uploadFile(remoteFile, line, errorText) == 0)
      ++outcome.copied;
    else if (!errorText.isEmpty())
      m_report.logLine(failed + QStringLiteral(", ErrorMessage: ") + errorText);
    else
      m_report.logLine(failed);

    // Failed items count as processed too: three lines with one failure end at copied 2, processed
    // 3.
    ++outcome.processed;
    m_report.itemDone(outcome.copied, outcome.processed, outcome.total);
  }
  return outcome;
}

QString CopyEngine::ensureFolderChain(const QString& remoteDirectory, const QString& fileName,
                                      QString& errorMessage) {
  // One listing request per level, whatever the level holds: only whether it can be listed counts.
  const QString remoteFile = makeFolderChain(
      remoteDirectory, fileName, errorMessage,
      [this](const QString& path, QString& responseText) { return probeFolder(m_api, path, responseText); },
      [this](const QString& parent, const QString& name, QString& responseText) {
        return createFolder(m_api, parent, name, responseText);
      });
  // Empty stays the failure signal; a path that was made is encoded here, ready for the link
  // request.
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

// Returns 0 on success and -1 on failure. Without a link errorMessage is left as it was, so the
// caller may have no reason to log.
int CopyEngine::uploadFile(const QString& encodedRemotePath, const QString& localName, QString& errorMessage) {
  // The upload link is asked before the file is opened, so a missing file still costs the link.
  const std::optional<UploadLink> link = requestUploadLink(m_api, encodedRemotePath);
  if (!link) return -1;

  QFile file;
  if (const int error = openLocalFile(localName, file); error != 0) {
    errorMessage = cannotOpenMessage(localName, error);
    return -1;
  }
  try {
    upload(m_api.http, link->href, file);
  } catch (const HttpError& failure) {
    // The service may hold its answer while it processes the file; its operation tells how it went.
    if (answerOverdue(failure.failure())) {
      // Size is read before closing: the file was opened from a descriptor and has no name to look
      // it up by afterwards.
      const qint64 size = file.size();
      file.close();
      return settleOverdueUpload(m_api, m_report, *link, size, failure, errorMessage);
    }
    errorMessage = QString::fromUtf8(failure.what());
    return -1;
  } catch (const std::exception& failure) {
    errorMessage = QString::fromUtf8(failure.what());
    return -1;
  }
  return 0;
}

}  // namespace diskferry
