#pragma once

#include "shell/said.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "copy/read_lanes.h"
#include "disk/disk_requests.h"

namespace diskferry {

// A file the run sent, as it sent it.
struct SentFile {
  int item = 0;
  QString remoteFile;  // not encoded: "A/B/f.txt", "/f.txt" at the top
  std::int64_t size = 0;
  QByteArray sha256;  // lowercase hex of the bytes sent; empty when they could not be hashed whole
};

// How a sent file's check ended: on the disk as it was sent, or what is wrong, in one phrase.
struct CheckResult {
  int item = 0;
  bool landed = false;
  QString problem;
};

// Every file a run sent, checked on the disk: an answer that said "stored" may have been a stray one,
// or the service may have lost the file since. Each remote folder is listed (the fields that tell files
// apart, every page) once no item of the run that goes there is still to be sent, and each file sent
// into it is compared with its entry: there, of the size sent, with the SHA-256 of the bytes sent when
// the listing tells one. A file the listing does not show (it may lie beyond the listing's bound) is
// asked alone. An upload the service accepted to store later (202) is checked once its operation
// tells success. The requests go side by side on lanes of their own of the run's engine: Pause holds
// them, a Stop cuts them, and nothing more is checked.
class UploadChecks {
 public:
  using Checked = std::function<void(CheckResult)>;

  UploadChecks(const DiskApi& api, int lanes, Checked checked);
  ~UploadChecks();
  UploadChecks(const UploadChecks&) = delete;
  UploadChecks& operator=(const UploadChecks&) = delete;

  // An item of the run will send a file into the folder (not encoded), or sends it again: the folder is
  // not listed before the item has been sent, or has ended.
  void expect(const QString& folder);
  // Such an item has ended without its upload landing.
  void unsent(const QString& folder);
  // Such an item's upload has landed: checked once its folder's listing is due.
  void sent(SentFile file);
  // The service has accepted the upload and stores it later: its operation is asked until it tells
  // how it went, and a stored file is then checked as sent.
  void accepted(SentFile file, const std::string& operationId);
  // Lists now every folder that holds files waiting for their check, whatever its items still to be
  // sent: the run can begin no further item before these have ended.
  void flush();
  // The user's Stop: nothing more is asked, and nothing more is told.
  void cut();

  // The remote folder of a remote file text: "A/B" of "A/B/f.txt", "/" of "/f.txt".
  static QString folderOf(const QString& remoteFile);

 private:
  struct Folder;
  struct Operation;

  void due(const QString& name, Folder& folder);
  void list(const QString& name, Folder& folder);
  void pageAnswered(const QString& name, RequestAnswer answer);
  void askAlone(SentFile file);
  void askOperation(const std::shared_ptr<Operation>& operation);
  void operationAnswered(const std::shared_ptr<Operation>& operation, RequestAnswer answer);
  void tell(const SentFile& file, QString problem);
  void ask(std::string url, AsyncLane::Done done);

  const DiskApi& m_api;
  Checked m_checked;
  ReadLanes m_reads;
  std::unordered_map<QString, Folder> m_folders;
  QObject m_timers;  // the pauses between an operation's questions end with it
  bool m_cut = false;
};

// What a check tells of a file sent whose folder's listing shows remote: empty when it is there as it
// was sent.
QString sentFileDiffers(const SentFile& file, const RemoteFile& remote);

// The phrase of a file the disk does not hold after its upload.
inline QString notOnDiskAfterUpload() { return Said::tr("нет на Диске после загрузки"); }

}  // namespace diskferry
