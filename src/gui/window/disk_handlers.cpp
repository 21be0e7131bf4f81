#include <QCoreApplication>
#include <QProgressBar>
#include <QPushButton>
#include <climits>

#include "window/command_scope.h"
#include "window/main_window.h"
#include "disk/disk_requests.h"

namespace diskferry {

namespace {

// The size of the transfer in progress is kept on the bar itself: the positions of a transfer
// of 2 GiB or more are scaled to per-mille of it.
constexpr char kTransferSize[] = "diskferryTransferSize";
constexpr int kPerMille = 1000;

// The bar's value for a count: the low 32 bits as the client reports them, or per-mille of a
// transfer too large for them.
int barValue(const QProgressBar* bar, std::int64_t count) {
  const std::int64_t size = bar->property(kTransferSize).toLongLong();
  if (size > INT_MAX) return static_cast<int>(count * kPerMille / size);
  return static_cast<int>(static_cast<std::uint32_t>(count));
}

}  // namespace

// Without the API address in the settings every request fails with the message that names it. A
// folder listed only up to the listing's bound is told in the log.
DiskApi TfrmYaDisk::diskApi() {
  DiskApi api{idHTTP, settings().apiBase.toStdString(), Token};
  api.tell = [this](const QString& line) { log(line); };
  if (settings().apiBase.isEmpty()) api.unavailable = settings().missingMessage(QStringLiteral("disk/api_base"));
  return api;
}

int TfrmYaDisk::GetListFoldersYandexDisk(const QString& NameParentFolder, QString& ResponseText) {
  return listFolder(diskApi(), NameParentFolder, ResponseText);
}

int TfrmYaDisk::CreateNewFolderYandexDisk(const QString& Parentpath, const QString& NameNewFolder,
                                          QString& ResponseText) {
  return createFolder(diskApi(), Parentpath, NameNewFolder, ResponseText);
}

// Creates cedar256 at the top of the disk and cedar333 inside it; logs the status of each failed
// request and then the body of the last successful answer.
void TfrmYaDisk::Button4Click() {
  // The guard keeps it apart from another command's requests; nothing is disabled.
  CommandScope command(*this);
  if (!command) return;
  if (settings().apiBase.isEmpty()) {
    log(settings().missingMessage(QStringLiteral("disk/api_base")));
    return;
  }

  const std::string base = settings().apiBase.toStdString();
  QString ss;
  for (const char* path : {"/v1/disk/resources/?path=cedar256", "/v1/disk/resources/?path=cedar256%2Fcedar333"}) {
    const std::string URL = base + path;
    idHTTP.clearCustomHeaders();
    idHTTP.addCustomHeader("Authorization", "OAuth " + Token.toStdString());
    idHTTP.addCustomHeader("Accept", "*/*");
    try {
      ss = idHTTP.put(URL, nullptr);
    } catch (const HttpError&) {
      log(QString::number(idHTTP.responseCode()));
    }
  }
  log(ss);
}

void TfrmYaDisk::Button5Click() { FlsStopCopy = true; }

void TfrmYaDisk::Button6Click() {
  FlsPause = !FlsPause;
  Button6->setChecked(FlsPause);
}

// The three transfer events let the window handle its input once and move the bar; after each of them
// the request itself holds while FlsPause is set and is cut once FlsStopCopy is (its run control).
void TfrmYaDisk::idHTTPWorkBegin(WorkMode, std::int64_t AWorkCountMax) {
  QCoreApplication::processEvents();
  changingOften(ProgressBarCurrent);
  ProgressBarCurrent->setValue(0);
  ProgressBarCurrent->setProperty(kTransferSize, qlonglong(AWorkCountMax));
  ProgressBarCurrent->setMaximum(AWorkCountMax > INT_MAX ? kPerMille
                                                         : static_cast<int>(static_cast<std::uint32_t>(AWorkCountMax)));
}

void TfrmYaDisk::idHTTPWork(WorkMode, std::int64_t AWorkCount) {
  QCoreApplication::processEvents();
  changingOften(ProgressBarCurrent);
  ProgressBarCurrent->setValue(barValue(ProgressBarCurrent, AWorkCount));
}

void TfrmYaDisk::showTransfersInFlight(std::int64_t count, std::int64_t size) {
  changingOften(ProgressBarCurrent);
  // With nothing in flight the bar rests at its start, as after a transfer's end.
  if (size == 0) {
    ProgressBarCurrent->setValue(0);
    return;
  }
  ProgressBarCurrent->setProperty(kTransferSize, qlonglong(size));
  ProgressBarCurrent->setMaximum(size > INT_MAX ? kPerMille : static_cast<int>(size));
  ProgressBarCurrent->setValue(barValue(ProgressBarCurrent, count));
}

void TfrmYaDisk::idHTTPWorkEnd(WorkMode) {
  QCoreApplication::processEvents();
  changingOften(ProgressBarCurrent);
  ProgressBarCurrent->setValue(0);
}

}  // namespace diskferry
