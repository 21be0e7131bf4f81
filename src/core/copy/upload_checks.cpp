#include "copy/upload_checks.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <utility>

#include "copy/overdue_upload.h"
#include "disk/listing_pages.h"
#include "http/http_client.h"
#include "shell/said.h"

namespace diskferry {

namespace {

using std::chrono::milliseconds;

// An upload the service accepted is mostly stored a moment later: the first question waits that
// moment, so that it mostly is the only one; the pauses then grow by half up to 10 s.
constexpr milliseconds kFirstQuestionAfter{250};
constexpr milliseconds kLongestPause{10'000};

QString encodedPathOf(const SentFile& file) { return encodePath(file.remoteFile); }

QString nameOf(const QString& remoteFile) { return remoteFile.mid(remoteFile.lastIndexOf(u'/') + 1); }

}  // namespace

struct UploadChecks::Folder {
  int due = 0;                  // items that will still send a file into it
  std::vector<SentFile> held;   // sent, waiting for its listing to be due
  std::vector<SentFile> asked;  // sent, checked by the listing on its way
  std::unique_ptr<ListingPages> pages;
  QString firstPage;
  bool listing = false;
};

struct UploadChecks::Operation {
  SentFile file;
  std::string url;
  QElapsedTimer since;
  milliseconds bound{0};
  milliseconds pause = kFirstQuestionAfter;
};

QString UploadChecks::folderOf(const QString& remoteFile) {
  const qsizetype slash = remoteFile.lastIndexOf(u'/');
  return slash <= 0 ? QStringLiteral("/") : remoteFile.left(slash);
}

QString sentFileDiffers(const SentFile& file, const RemoteFile& remote) {
  if (remote.size != file.size)
    return Said::tr("на Диске %1 байт, отправлено %2").arg(remote.size).arg(file.size);
  if (!file.sha256.isEmpty() && !remote.sha256.empty() && remote.sha256 != file.sha256.toStdString())
    return Said::tr("SHA-256 на Диске %1, отправленного %2")
        .arg(QString::fromStdString(remote.sha256), QString::fromLatin1(file.sha256));
  return {};
}

UploadChecks::UploadChecks(const DiskApi& api, int lanes, Checked checked)
    : m_api(api), m_checked(std::move(checked)), m_reads(api, lanes) {}

UploadChecks::~UploadChecks() { cut(); }

void UploadChecks::expect(const QString& folder) { ++m_folders[folder].due; }

void UploadChecks::unsent(const QString& folder) {
  Folder& entry = m_folders[folder];
  --entry.due;
  due(folder, entry);
}

void UploadChecks::sent(SentFile file) {
  const QString name = folderOf(file.remoteFile);
  Folder& folder = m_folders[name];
  --folder.due;
  folder.held.push_back(std::move(file));
  due(name, folder);
}

void UploadChecks::accepted(SentFile file, const std::string& operationId) {
  auto operation = std::make_shared<Operation>();
  operation->url = operationUrl(m_api, operationId);
  operation->bound = questionsBound(file.size);
  operation->file = std::move(file);
  // Without an operation to ask, the listing tells.
  if (operation->url.empty()) return sent(std::move(operation->file));
  operation->since.start();
  QTimer::singleShot(operation->pause, &m_timers, [this, operation] { askOperation(operation); });
}

void UploadChecks::flush() {
  for (auto& [name, folder] : m_folders)
    if (!folder.listing && !folder.held.empty()) list(name, folder);
}

void UploadChecks::cut() {
  m_cut = true;
  m_folders.clear();
}

// A folder none of whose items will still send anything is listed for the files waiting in it.
void UploadChecks::due(const QString& name, Folder& folder) {
  if (folder.due <= 0 && !folder.listing && !folder.held.empty()) list(name, folder);
}

void UploadChecks::list(const QString& name, Folder& folder) {
  if (m_cut) return;
  folder.asked = std::exchange(folder.held, {});
  folder.listing = true;
  ask(folderFilesUrl(m_api, name), [this, name](RequestAnswer answer) { pageAnswered(name, std::move(answer)); });
}

void UploadChecks::pageAnswered(const QString& name, RequestAnswer answer) {
  const auto it = m_folders.find(name);
  if (m_cut || it == m_folders.end()) return;
  Folder& folder = it->second;
  bool read = !answer.error;
  if (read && !folder.pages) {
    folder.firstPage = answer.text;
    folder.pages = std::make_unique<ListingPages>(folder.firstPage, m_api.listingLimits);
  } else if (read) {
    read = folder.pages->add(answer.text);
  }
  if (read && folder.pages->failure().isEmpty())
    if (const std::optional<ListingPages::Request> next = folder.pages->next())
      return ask(folderFilesPageUrl(m_api, name, next->offset, next->limit),
                 [this, name](RequestAnswer page) { pageAnswered(name, std::move(page)); });
  std::optional<FolderFiles> files;
  if (read && folder.pages->failure().isEmpty())
    files = readFolderFiles(folder.pages->joined() ? folder.pages->joinedText() : folder.firstPage);
  std::vector<SentFile> asked = std::exchange(folder.asked, {});
  folder.pages.reset();
  folder.firstPage.clear();
  folder.listing = false;
  // What the listing does not show (it failed, or the file lies beyond its bound) is asked alone.
  for (SentFile& file : asked) {
    const auto entry = files ? files->find(nameOf(file.remoteFile)) : FolderFiles::iterator{};
    if (!files || entry == files->end())
      askAlone(std::move(file));
    else
      tell(file, sentFileDiffers(file, entry->second));
  }
  if (const auto again = m_folders.find(name); !m_cut && again != m_folders.end()) due(name, again->second);
}

void UploadChecks::askAlone(SentFile file) {
  const std::string url = resourceUrl(m_api, encodedPathOf(file));
  ask(url, [this, file = std::move(file)](RequestAnswer answer) {
    if (m_cut) return;
    if (answer.error) {
      tell(file, answer.error->status() == 404
                     ? notOnDiskAfterUpload()
                     : Said::tr("не удалось проверить на Диске (%1)").arg(QString::fromUtf8(answer.error->what())));
      return;
    }
    const std::optional<RemoteFile> remote = readRemoteFile(answer.text);
    tell(file, remote ? sentFileDiffers(file, *remote) : notOnDiskAfterUpload());
  });
}

void UploadChecks::askOperation(const std::shared_ptr<Operation>& operation) {
  if (m_cut) return;
  ask(operation->url, [this, operation](RequestAnswer answer) { operationAnswered(operation, std::move(answer)); });
}

// An accepted upload is never failed for not being there yet: only the service's own word, or its
// silence past the bound, ends it.
void UploadChecks::operationAnswered(const std::shared_ptr<Operation>& operation, RequestAnswer answer) {
  if (m_cut) return;
  const std::optional<OperationStatus> status = answer.error ? std::nullopt : readOperationStatus(answer.text);
  QString problem;
  if (status == OperationStatus::Success) return sent(std::move(operation->file));
  if (status == OperationStatus::Failed) {
    problem = Said::tr("Диск сообщил, что загрузка не удалась");
  } else if (!status) {
    problem = Said::tr("не удалось узнать, сохранён ли файл (%1)")
                  .arg(answer.error ? QString::fromUtf8(answer.error->what()) : Said::tr("ответ не прочитан"));
  } else if (milliseconds(operation->since.elapsed()) >= operation->bound) {
    problem = Said::tr("Диск не сохранил файл за %1 мин").arg(operation->bound.count() / 60'000);
  } else {
    operation->pause = std::min(kLongestPause, operation->pause * 3 / 2);
    QTimer::singleShot(operation->pause, &m_timers, [this, operation] { askOperation(operation); });
    return;
  }
  // Told before the folder may be listed: an item sent again is expected there again first.
  const QString name = folderOf(operation->file.remoteFile);
  tell(operation->file, problem);
  if (m_cut) return;
  Folder& folder = m_folders[name];
  --folder.due;
  due(name, folder);
}

void UploadChecks::tell(const SentFile& file, QString problem) {
  if (!m_cut) m_checked(CheckResult{file.item, problem.isEmpty(), std::move(problem)});
}

void UploadChecks::ask(std::string url, AsyncLane::Done done) {
  if (m_reads.ask(std::move(url), AnswerBody{}, std::move(done))) m_reads.pump();
}

}  // namespace diskferry
