#pragma once

#include <QSet>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "copy/path_mapping.h"
#include "disk/disk_requests.h"

namespace diskferry {

class UploadList;

// What a copy run tells and asks of whoever shows it: the window, or the command line. The
// transfer events of the run's requests (the current-transfer progress, Pause holding a request,
// Stop cutting it) go through the HTTP client's own TransferEvents, which the same owner sets.
class CopyReport {
 public:
  virtual ~CopyReport() = default;
  // One whole line of the run's outcome.
  virtual void logLine(const QString& line) = 0;
  // The run begins over total items.
  virtual void runBegins(int total) = 0;
  // An item has been processed: copied of processed items so far landed, out of total.
  virtual void itemDone(int copied, int processed, int total) = 0;
  // Item index (from 0) of total begins; line is its list line.
  virtual void itemBegins(int index, int total, const QString& line);
  // True once the user has asked to stop.
  virtual bool stopRequested() = 0;
  // Called between the pieces of the run's own long work that makes no request (reading a local file
  // through for its hash): the surroundings handle what is pending, and the work is held while the
  // user pauses the run. False once the user has asked to stop.
  virtual bool goOn() = 0;
  // Lets time pass between two requests of the run while the surroundings go on handling their
  // events (the window its input). The time does not run while the user holds the run with Pause;
  // a Stop ends the wait at once. False when it ended by a Stop.
  virtual bool wait(std::chrono::milliseconds duration) = 0;
  // True while the user holds the run with Pause. A run with transfers side by side holds each of
  // them at its next piece and begins no item meanwhile.
  virtual bool pauseRequested();
  // A run with transfers side by side: the bytes sent of every upload in flight, of their sizes
  // together.
  virtual void transfersMoved(std::int64_t sent, std::int64_t size);
};

// What a run does beyond uploading every item once, one after the other: all off unless asked for.
struct CopyOptions {
  // An item whose remote file has the local file's size and SHA-256 counts as copied, unsent.
  bool skipIdentical = false;
  // How many times a request that failed in a way that may pass (see worthRetrying) is tried again,
  // after a growing pause.
  int retries = 0;
  // A folder level that this run has listed or created is taken as there for the later items of
  // the run, unasked; a level under one it has created is created without a listing. Should it
  // vanish meanwhile, the upload-link request of an item inside it is refused and that item fails.
  bool trustEnsuredFolders = false;
  // How many items may be in progress at once, each on a connection of its own; 1 is the run one
  // item after the other.
  int parallel = 1;
};

// How a run ended: copied of processed items landed, out of total; stopped when it ended at the
// stop check before its last item.
struct CopyOutcome {
  int copied = 0;
  int processed = 0;
  int total = 0;
  bool stopped = false;
};

// The copy run over an upload list: for each line, the remote folder chain under the destination,
// an upload link and the upload of the file, with the run's three error lines, its counters and
// its stop check. The window's Start and the command line's copy run the same engine.
class CopyEngine {
 public:
  // api.unavailable, when set, fails every request of the run with its text.
  CopyEngine(DiskApi api, CopyReport& report, CopyOptions options = {}, PathStyle style = hostPathStyle());

  // Runs over every item of a list that holds at least one, in order (side by side, each item's
  // line still in list order).
  CopyOutcome run(const QString& destination, const UploadList& items);

  // Makes the folder chain of a remote directory text exist, one listing per level and a creation
  // where the listing fails; trusting ensured folders, a level this engine has listed or created is
  // not asked again, and one under a level it has created is created unasked. The remote file path
  // (last level, "/", fileName), encoded as a request's "path" value, with errorMessage emptied; or
  // empty, with errorMessage the failed creation's text.
  QString ensureFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage);

  // Uploads one local file to an encoded remote file path, asking its upload link first. 0 when it
  // landed (or, skipping identical files, was found there already); -1 with errorMessage for a
  // failure to open the file or of the upload itself, and with errorMessage untouched when the link
  // could not be had. With retries, each attempt asks a fresh link, and the last attempt's failure
  // is the one told. An upload whose answer does not come in time is settled by asking the
  // service (settleOverdueUpload), and not tried again.
  int uploadFile(const QString& encodedRemotePath, const QString& localName, QString& errorMessage);

 private:
  friend class ParallelRun;

  // Where a list line's file goes: the remote directory text under the destination, and its name.
  struct Target {
    QString directory;
    QString fileName;
  };
  Target targetOf(const QString& destination, const QString& line) const;
  // Trusting ensured folders: the encoded remote file path when every level of the chain is one this
  // run has listed or created, so that the chain needs no request; otherwise empty.
  QString trustedFolderChain(const QString& remoteDirectory, const QString& fileName) const;
  // Runs over the items with up to m_options.parallel of them in progress at once.
  CopyOutcome runParallel(const QString& destination, const UploadList& items);
  // The upload's attempts from attempt `tried` (0 for the first) on, each with a fresh link.
  int uploadFrom(int tried, const QString& encodedRemotePath, const QString& localName, QString& errorMessage);
  // One upload: the link, the file, the PUT. failure receives the error of a request that failed.
  int uploadAttempt(const QString& encodedRemotePath, const QString& localName, QString& errorMessage,
                    std::optional<HttpError>& failure);
  // Whether the remote file at the path has the local file's size and SHA-256; any doubt is a no.
  bool sameAsRemote(const QString& encodedRemotePath, const QString& localName);
  // After `tried` retries of a request that failed with failure: true once the pause before the
  // next one has passed, false when there is to be none (no retry left, a failure that would not
  // pass, a Stop during the pause).
  bool retryAfterPause(int tried, const std::optional<HttpError>& failure);

  DiskApi m_api;
  CopyReport& m_report;
  CopyOptions m_options;
  PathStyle m_style;
  bool levelEnsured(const QString& path) const { return m_ensured.contains(path) || m_created.contains(path); }

  // The folder levels this run has found by a listing, and those it has created, when it trusts them.
  QSet<QString> m_ensured;
  QSet<QString> m_created;
};

// An item's line when its folder chain could not be made, and when its upload failed (errorText empty
// when the link could not be had).
QString chainFailedLine(const QString& line, const QString& errorText);
QString uploadFailedLine(const QString& line, const QString& errorText);

// The lines around a run, as the log shows them.
inline const QString kCopyStoppedLine = QStringLiteral("Операция копирования прервана пользователем");
inline const QString kListMissingLine = QStringLiteral("Ошибка копирования. Список файлов для копирования не найден!");
inline const QString kListEmptyLine = QStringLiteral("Отсутствуют данные для копирования");

}  // namespace diskferry
