#include "copy/copy_engine.h"

#include <QDateTime>
#include <QFile>
#include <QRandomGenerator>
#include <exception>
#include <optional>
#include <utility>

#include "copy/file_digest.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/overdue_upload.h"
#include "copy/retry_rule.h"
#include "http/http_client.h"
#include "http/transport_failure.h"

namespace diskferry {

void CopyReport::itemBegins(int, int, const QString&) {}
bool CopyReport::pauseRequested() { return false; }
void CopyReport::transfersMoved(std::int64_t, std::int64_t) {}

QString chainFailedLine(const QString& line, const QString& errorText) {
  return QStringLiteral("Ошибка копирования файла: ") + line + QStringLiteral(", error: ") + errorText;
}

QString uploadFailedLine(const QString& line, const QString& errorText) {
  const QString failed = QStringLiteral("Ошибка копирования файла: ") + line;
  return errorText.isEmpty() ? failed : failed + QStringLiteral(", ErrorMessage: ") + errorText;
}

CopyEngine::CopyEngine(DiskApi api, CopyReport& report, CopyOptions options, PathStyle style)
    : m_api(std::move(api)), m_report(report), m_options(options), m_style(style) {}

CopyOutcome CopyEngine::run(const QString& destination, const UploadList& items) {
  if (m_options.parallel > 1) return runParallel(destination, items);
  CopyOutcome outcome;
  outcome.total = static_cast<int>(items.size());
  m_report.runBegins(outcome.total);

  for (int i = 0; i < outcome.total; ++i) {
    if (m_report.stopRequested()) {
      m_report.logLine(kCopyStoppedLine);
      outcome.stopped = true;
      return outcome;
    }
    const QString line = items.at(i);
    m_report.itemBegins(i, outcome.total, line);
    const Target target = targetOf(destination, line);
    QString errorText;
    const QString remoteFile = ensureFolderChain(target.directory, target.fileName, errorText);

    if (remoteFile.isEmpty())
      m_report.logLine(chainFailedLine(line, errorText));
    else if (uploadFile(remoteFile, line, errorText) == 0)
      ++outcome.copied;
    else
      m_report.logLine(uploadFailedLine(line, errorText));

    ++outcome.processed;
    m_report.itemDone(outcome.copied, outcome.processed, outcome.total);
  }
  return outcome;
}

CopyEngine::Target CopyEngine::targetOf(const QString& destination, const QString& line) const {
  const ListLineParts parts = cutListLine(line, m_style);
  return {remoteDirectoryText(destination, parts.localDirectory, m_style), parts.fileName};
}

QString CopyEngine::ensureFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage) {
  // One listing request per level, whatever the level holds: only whether it can be listed counts.
  // A level is created right after its listing failed, so the level asked last is the one created.
  QString level;
  const auto ensured = [this, &level](bool created) {
    if (m_options.trustEnsuredFolders) (created ? m_created : m_ensured).insert(level);
    return 200;
  };
  const QString remoteFile = makeFolderChain(
      remoteDirectory, fileName, errorMessage,
      [this, &level, &ensured](const QString& path, QString& responseText) {
        const QString parent = std::exchange(level, path);
        if (levelEnsured(path)) return 200;
        // Trusting what the run made: a folder it has created holds only what it put there, so a
        // level under one is created unasked.
        if (m_created.contains(parent)) return -1;
        for (int tried = 0;; ++tried) {
          std::optional<HttpError> failure;
          if (probeFolder(m_api, path, responseText, &failure) == 200) return ensured(false);
          if (!retryAfterPause(tried, failure)) return -1;
        }
      },
      [this, &ensured](const QString& parent, const QString& name, QString& responseText) {
        for (int tried = 0;; ++tried) {
          std::optional<HttpError> failure;
          if (createFolder(m_api, parent, name, responseText, &failure) == 200) return ensured(true);
          if (!retryAfterPause(tried, failure)) return -1;
        }
      });
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

QString CopyEngine::trustedFolderChain(const QString& remoteDirectory, const QString& fileName) const {
  if (!m_options.trustEnsuredFolders) return {};
  QString unused;
  const QString remoteFile = makeFolderChain(
      remoteDirectory, fileName, unused,
      [this](const QString& path, QString&) { return levelEnsured(path) ? 200 : -1; },
      [](const QString&, const QString&, QString&) { return -1; });
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

int CopyEngine::uploadFile(const QString& encodedRemotePath, const QString& localName, QString& errorMessage) {
  // Asked before the link: a file found there already costs no link and no upload.
  if (m_options.skipIdentical && sameAsRemote(encodedRemotePath, localName)) return 0;
  return uploadFrom(0, encodedRemotePath, localName, errorMessage);
}

int CopyEngine::uploadFrom(int tried, const QString& encodedRemotePath, const QString& localName,
                           QString& errorMessage) {
  const QString before = errorMessage;
  for (;; ++tried) {
    // Only the last attempt's failure is told.
    errorMessage = before;
    std::optional<HttpError> failure;
    const int result = uploadAttempt(encodedRemotePath, localName, errorMessage, failure);
    if (result == 0 || !retryAfterPause(tried, failure)) return result;
  }
}

int CopyEngine::uploadAttempt(const QString& encodedRemotePath, const QString& localName, QString& errorMessage,
                              std::optional<HttpError>& failure) {
  // The upload link is asked before the file is opened, so a missing file still costs the link.
  const std::optional<UploadLink> link = requestUploadLink(m_api, encodedRemotePath, &failure);
  if (!link) return -1;

  QFile file;
  if (const int error = openLocalFile(localName, file); error != 0) {
    errorMessage = cannotOpenMessage(localName, error);
    return -1;
  }
  try {
    upload(m_api.http, link->href, file);
  } catch (const HttpError& refused) {
    // The service may hold its answer while it processes the file; its operation tells how it went,
    // and whatever it tells is final: the body went out whole, so the upload is not tried again.
    if (answerOverdue(refused.failure())) {
      const qint64 size = file.size();
      file.close();
      return settleOverdueUpload(m_api, m_report, *link, size, refused, errorMessage);
    }
    failure.emplace(refused);
    errorMessage = QString::fromUtf8(refused.what());
    return -1;
  } catch (const std::exception& error) {
    errorMessage = QString::fromUtf8(error.what());
    return -1;
  }
  return 0;
}

bool CopyEngine::sameAsRemote(const QString& encodedRemotePath, const QString& localName) {
  const std::optional<RemoteFile> remote = remoteFileMetadata(m_api, encodedRemotePath);
  if (!remote || remote->sha256.empty()) return false;
  QFile file;
  if (openLocalFile(localName, file) != 0 || file.size() != remote->size) return false;
  const std::optional<QByteArray> digest = sha256Hex(file, [this] { return m_report.goOn(); });
  return digest && digest->toStdString() == remote->sha256;
}

bool CopyEngine::retryAfterPause(int tried, const std::optional<HttpError>& failure) {
  if (tried >= m_options.retries || !failure || !worthRetrying(*failure) || m_report.stopRequested()) return false;
  const std::optional<std::chrono::milliseconds> pause =
      retryPause(tried + 1, retryAfterDelay(failure->retryAfter(), QDateTime::currentDateTimeUtc()),
                 QRandomGenerator::global()->generateDouble());
  return pause && m_report.wait(*pause);
}

}  // namespace diskferry
