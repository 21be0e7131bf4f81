#pragma once

#include "shell/said.h"

#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

#include "copy/folder_chains.h"
#include "copy/path_mapping.h"
#include "disk/disk_requests.h"

namespace diskferry {

class UploadList;

// How an item of a run ended, for a report that shows each item.
struct ItemEnd {
  enum class Outcome {
    Sent,       // its upload landed (also when a late answer was settled as landed)
    Identical,  // skipping identical files, the remote file was found to be the same: nothing was sent
    Failed
  };
  int index = 0;  // in the run's list, from 0
  Outcome outcome = Outcome::Failed;
  // A failed item's line as the log shows it, and its failure's own text in that line (empty when its
  // upload link could not be had).
  QString line;
  QString errorText;
  // Why it failed, as a person reads it: errorText, or why its upload link could not be had.
  QString reason;
  // It ended after the run had been stopped.
  bool stopped = false;
  // Checked on the disk (CopyOptions::verify): true when it is there as it was sent (or, unsent, was
  // found the same), false when the check failed it; nothing when it was not checked.
  std::optional<bool> verified;
};

// An item's failed attempt that is tried again: what failed, the attempt that comes next (from 2) of
// how many the run allows, and the pause before it.
struct ItemRetry {
  int index = 0;
  QString reason;
  int attempt = 0;
  int attempts = 0;
  std::chrono::milliseconds pause{0};
};

// What a copy run tells whoever shows it: the window, or the command line. Stop and Pause are the run
// control's (shell/run_control.h), which the run's HttpClient carries; the current transfer's progress
// one after the other is the client's own transfer events.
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
  // An item has ended, told as it ends: side by side that is not list order.
  virtual void itemEnded(const ItemEnd& end);
  // An item's turn in list order: every item before it has been told (or, after a Stop, was never
  // begun), and it has ended. Always after its itemEnded. By default a failed item's line goes to
  // logLine.
  virtual void itemInTurn(const ItemEnd& end);
  // A run with transfers side by side: the bytes sent of every upload in flight, of their sizes
  // together.
  virtual void transfersMoved(std::int64_t sent, std::int64_t size);
  // A failed request of an item is tried again after a pause (the folder chain's, the link's, the
  // upload's, a check's); told as the pause begins.
  virtual void itemRetries(const ItemRetry& retry);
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
  // How many uploads may be in flight at once, each on a connection of its own; 1 is the run one
  // item after the other.
  int parallel = 1;
  // One item after the other, listing every level for every item: the next items' level listings
  // and upload links are asked on connections of their own while an upload moves (copy/read_ahead.h).
  // The requests stay the same; only when the reads go out changes.
  bool readAhead = false;
  // Skipping identical files, where the SHA-256 of local files is kept between runs (DigestCache);
  // empty keeps none, and every file compared is read.
  QString digestCache = {};
  // Every file sent is checked on the disk: its remote folder is listed once the last upload into it
  // has ended, and a file not there, or not as it was sent, fails (copy/upload_checks.h).
  bool verify = false;
};

// How a run ended: copied of processed items landed, out of total; stopped when it ended at the
// stop check before its last item.
struct CopyOutcome {
  int copied = 0;
  int processed = 0;
  int total = 0;
  bool stopped = false;
  int unchanged = 0;  // of the copied, skipping identical files, those found the same and not sent
};

// The copy run over an upload list: for each line, the remote folder chain under the destination,
// an upload link and the upload of the file, with the run's three error lines, its counters and
// its stop check. The window's Start and the command line's copy run the same engine; the items go
// through the one item pipeline (copy/item_pipeline.h).
class CopyEngine {
 public:
  // api.unavailable, when set, fails every request of the run with its text.
  CopyEngine(DiskApi api, CopyReport& report, CopyOptions options = {}, PathStyle style = hostPathStyle());

  // Runs over every item of a list that holds at least one, in order (side by side, each item's
  // line still in list order).
  CopyOutcome run(const QString& destination, const UploadList& items);

  // Makes the folder chain of a remote directory text exist (FolderChains::ensure): the encoded remote
  // file path with errorMessage emptied, or empty with errorMessage the failed creation's text.
  QString ensureFolderChain(const QString& remoteDirectory, const QString& fileName, QString& errorMessage);

 private:
  DiskApi m_api;
  CopyReport& m_report;
  CopyOptions m_options;
  FolderChains m_chains;
};

// An item's line when its folder chain could not be made, and when its upload failed (errorText empty
// when the link could not be had).
QString chainFailedLine(const QString& line, const QString& errorText);
QString uploadFailedLine(const QString& line, const QString& errorText);
// An item's line when its file, sent, was not found on the disk as it was sent; problem says how.
QString checkFailedLine(const QString& line, const QString& problem);

// The lines around a run, as the log shows them.
// An item's reason when its upload link could not be had and the request told no more.
inline QString linkNotHadText() { return Said::tr("Адрес для загрузки не получен"); }

inline QString copyStoppedLine() { return Said::tr("Операция копирования прервана пользователем"); }
inline QString listMissingLine() { return Said::tr("Ошибка копирования. Список файлов для копирования не найден!"); }
inline QString listEmptyLine() { return Said::tr("Отсутствуют данные для копирования"); }
// Skipping identical files, the line after the run: how many of the files were found the same on the
// disk and not sent.
QString unchangedLine(int unchanged, int total);

}  // namespace diskferry
