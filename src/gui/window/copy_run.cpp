#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>

#include "copy/copy_engine.h"
#include "copy/copy_progress.h"
#include "copy/digest_cache.h"
#include "copy/list_file.h"
#include "copy/path_mapping.h"
#include "window/command_scope.h"
#include "window/desktop_notifier.h"
#include "window/main_window.h"

namespace diskferry {

namespace {

// The window's side of a copy run: the log, the overall bar, the label that counts the copied
// files. Stop and Pause are the run control's (FlsStopCopy, FlsPause), which idHTTP carries.
class WindowCopyReport final : public CopyReport {
 public:
  explicit WindowCopyReport(TfrmYaDisk& window) : m_window(window) {}

  void logLine(const QString& line) override { m_window.log(line); }
  void runBegins(int) override {
    m_window.changingOften(m_window.ProgressBarTotal);
    m_window.ProgressBarTotal->setValue(0);
  }
  void itemDone(int copied, int processed, int total) override {
    m_window.changingOften(m_window.ProgressBarTotal);
    m_window.changingOften(m_window.Label1);
    m_window.ProgressBarTotal->setValue(processedPercent(processed, total));
    m_window.Label1->setText(copiedLabelText(copied, total));
    m_window.Label1->adjustSize();  // the label grows with its caption
  }
  void transfersMoved(std::int64_t sent, std::int64_t size) override { m_window.showTransfersInFlight(sent, size); }

 private:
  TfrmYaDisk& m_window;
};

// Start skips unchanged files, retries, trusts the folders it has made, runs transfers side by side and
// checks the files sent on the disk only when the settings ask for it.
CopyOptions copyOptions(const Settings& settings) {
  return {settings.skipIdentical, settings.retries,        settings.trustEnsuredFolders, settings.parallel,
          settings.readAhead,     DigestCache::defaultPath(), settings.verify};
}

}  // namespace

void TfrmYaDisk::Button3Click() {
  // The run shares the one HTTP client with sign-in, the folder tree and the new-folder command,
  // so it holds their busy guard for its whole length. No control is disabled: Stop and Pause must
  // stay usable, and a Start pressed inside the run finds the guard and does nothing. A Stop ends
  // the run it was pressed in; it must not also end every later Start.
  CommandScope command(*this);
  if (!command) return;

  Label1->setText(QString());
  if (!settings().badValue.isEmpty()) {
    log(settings().badValue);
    return;
  }
  UploadList ListFileForCopy;
  if (LoadNameFileInList(ListFileForCopy) == -1) {
    log(listMissingLine());
    return;
  }
  // The list ends at a NUL, as it always did; the log says where and how much was left unread.
  if (const auto& cut = ListFileForCopy.endedAtNul()) log(listEndedAtNulLine(*cut));
  if (ListFileForCopy.isEmpty()) {
    log(listEmptyLine());
    return;
  }
  QElapsedTimer took;
  took.start();
  CopyFilesInYandexDisk(Edit2->text(), ListFileForCopy);
  copyRunEnded(std::chrono::milliseconds(took.elapsed()));
}

void TfrmYaDisk::setRunNotifier(std::unique_ptr<RunNotifier> notifier, std::chrono::milliseconds longRun) {
  m_runNotifier = std::move(notifier);
  m_longRun = longRun;
}

// A user who has turned to another window during a long run learns that it has ended, and how it went,
// without coming back to look. The counters line is the one the window shows; a run stopped before
// any of its items ended has none, and nothing is told.
void TfrmYaDisk::copyRunEnded(std::chrono::milliseconds took) {
  if (took < m_longRun || isActiveWindow() || !m_runNotifier || Label1->text().isEmpty()) return;
  m_runNotifier->notify(QStringLiteral("Копирование завершено"), Label1->text());
}

void TfrmYaDisk::CopyFilesInYandexDisk(const QString& Parentpath, const UploadList& ListFiles) {
  WindowCopyReport report(*this);
  const CopyOptions options = copyOptions(settings());
  const CopyOutcome outcome = CopyEngine(diskApi(), report, options).run(Parentpath, ListFiles);
  // Skipping identical files, the log tells how many were found the same and not sent.
  if (options.skipIdentical) log(unchangedLine(outcome.unchanged, outcome.total));
}

int TfrmYaDisk::LoadNameFileInList(UploadList& ListFiles) {
  return loadListFile(QString::fromLatin1(kListFileName), settings().codepage, ListFiles);
}

QString TfrmYaDisk::GetPathFormatYandexDisk(const QString& ParentPathYandexDisk, const QString& FilePathYandexDisk) {
  return remoteDirectoryText(ParentPathYandexDisk, FilePathYandexDisk, hostPathStyle());
}

QString TfrmYaDisk::ChangeFolderYandexDisk(const QString& FilePath, const QString& FileName, QString& ErrorMessage) {
  WindowCopyReport report(*this);
  return CopyEngine(diskApi(), report, copyOptions(settings())).ensureFolderChain(FilePath, FileName, ErrorMessage);
}

}  // namespace diskferry
