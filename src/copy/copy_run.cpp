#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <exception>
#include <optional>
#include <string>

#include "app/command_scope.h"
#include "app/main_window.h"
#include "copy/copy_progress.h"
#include "copy/list_file.h"
#include "copy/local_file.h"
#include "copy/path_mapping.h"
#include "disk/disk_requests.h"

namespace diskferry {

void TfrmYaDisk::Button3Click() {
  // The run shares the one HTTP client with sign-in, the folder tree and the new-folder command,
  // so it holds their busy guard for its whole length. No control is disabled: Stop and Pause must
  // stay usable, and a Start pressed inside the run finds the guard and does nothing. A Stop ends
  // the run it was pressed in; it must not also end every later Start.
  CommandScope command(*this);
  if (!command) return;

  Label1->setText(QString());
  UploadList ListFileForCopy;
  if (LoadNameFileInList(ListFileForCopy) == -1) {
    log(QStringLiteral("Ошибка копирования. Список файлов для копирования не найден!"));
    return;
  }
  if (ListFileForCopy.isEmpty()) {
    log(QStringLiteral("Отсутствуют данные для копирования"));
    return;
  }
  CopyFilesInYandexDisk(Edit2->text(), ListFileForCopy);
}

void TfrmYaDisk::CopyFilesInYandexDisk(const QString& Parentpath, const UploadList& ListFiles) {
  int CountCopyFile = 0;
  int CountCopyAll = 0;
  ProgressBarTotal->setValue(0);

  const auto count = static_cast<int>(ListFiles.size());
  for (int i = 0; i < count; ++i) {
    if (FlsStopCopy) {
      log(QStringLiteral("Операция копирования прервана пользователем"));
      return;
    }
    const QString line = ListFiles.at(i);
    const ListLineParts parts = cutListLine(line, hostPathStyle());
    const QString remoteDirectory = GetPathFormatYandexDisk(Parentpath, parts.localDirectory);
    QString ResponseText;
    const QString FileNamePathYandexDisk = ChangeFolderYandexDisk(remoteDirectory, parts.fileName, ResponseText);

    const QString failed = QStringLiteral("Ошибка копирования файла: ") + line;
    if (FileNamePathYandexDisk.isEmpty())
      log(failed + QStringLiteral(", error: ") + ResponseText);
    else if (CopyFileInYandexDisk(FileNamePathYandexDisk, line, ResponseText) == 0)
      ++CountCopyFile;
    else if (!ResponseText.isEmpty())
      log(failed + QStringLiteral(", ErrorMessage: ") + ResponseText);
    else
      log(failed);

    ++CountCopyAll;
    ProgressBarTotal->setValue(processedPercent(CountCopyAll, count));
    Label1->setText(copiedLabelText(CountCopyFile, count));
    Label1->adjustSize();  // the label grows with its caption
  }
}

int TfrmYaDisk::CopyFileInYandexDisk(const QString& LinkNameFile, const QString& FromNameFile, QString& ErrorMessage) {
  // The upload link is asked before the file is opened, so a missing file still costs the link.
  const std::optional<std::string> LinkFile = requestUploadLink(diskApi(), LinkNameFile);
  if (!LinkFile) return -1;

  QFile FileNameStream;
  if (const int error = openLocalFile(FromNameFile, FileNameStream); error != 0) {
    ErrorMessage = cannotOpenMessage(FromNameFile, error);
    return -1;
  }
  try {
    upload(idHTTP, *LinkFile, FileNameStream);
  } catch (const std::exception& failure) {
    ErrorMessage = QString::fromUtf8(failure.what());
    return -1;
  }
  return 0;
}

int TfrmYaDisk::LoadNameFileInList(UploadList& ListFiles) {
  return loadListFile(QString::fromLatin1(kListFileName), settings().codepage, ListFiles);
}

QString TfrmYaDisk::GetPathFormatYandexDisk(const QString& ParentPathYandexDisk, const QString& FilePathYandexDisk) {
  return remoteDirectoryText(ParentPathYandexDisk, FilePathYandexDisk, hostPathStyle());
}

QString TfrmYaDisk::ChangeFolderYandexDisk(const QString& FilePath, const QString& FileName, QString& ErrorMessage) {
  // One listing request per level, whatever the level holds: only whether it can be listed counts.
  const QString remoteFile = makeFolderChain(
      FilePath, FileName, ErrorMessage,
      [this](const QString& path, QString& responseText) {
        if (settings().apiBase.isEmpty()) {
          responseText = settings().missingMessage(QStringLiteral("disk/api_base"));
          return -1;
        }
        return probeFolder(diskApi(), path, responseText);
      },
      [this](const QString& parent, const QString& name, QString& responseText) {
        return CreateNewFolderYandexDisk(parent, name, responseText);
      });
  return remoteFile.isEmpty() ? QString() : encodePath(remoteFile);
}

}  // namespace diskferry
