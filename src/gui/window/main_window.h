#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

#include <chrono>
#include <cstdint>
#include <memory>

#include "window/frame_pacer.h"
#include "config/settings.h"
#include "auth/oauth2_authenticator.h"
#include "copy/list_file.h"
#include "http/http_client.h"
#include "shell/run_control.h"

class QAction;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace diskferry {

struct DiskApi;
class LoginBrowser;
class RunNotifier;
class TForm2;

// The main window: every control, every handler of the program's own logic and the state the
// handlers share. The handlers of each area live in that area's folder.
class TfrmYaDisk : public QWidget, private TransferEvents {
  Q_OBJECT

 public:
  explicit TfrmYaDisk(Settings settings = Settings::load(), QWidget* parent = nullptr);
  ~TfrmYaDisk() override;

  // Controls, in the window's creation order.
  QLabel* lblListFolders = nullptr;
  QLabel* Image1 = nullptr;
  QLabel* Label1 = nullptr;
  QPlainTextEdit* Memo1 = nullptr;
  QPushButton* cmbConnectYandex = nullptr;
  QPushButton* Button3 = nullptr;
  QProgressBar* PrBar = nullptr;
  QPushButton* Button4 = nullptr;
  QListWidget* ListBoxYandexDisk = nullptr;
  QLineEdit* Edit1 = nullptr;
  QLineEdit* Edit2 = nullptr;
  QTreeWidget* TreeViewYaDisk = nullptr;
  QPushButton* Button1 = nullptr;
  QPushButton* Button2 = nullptr;
  QPushButton* Button5 = nullptr;
  QProgressBar* ProgressBarCurrent = nullptr;
  QProgressBar* ProgressBarTotal = nullptr;
  QPushButton* Button6 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* N1 = nullptr;
  QMenu* PopupMenu2 = nullptr;
  QAction* N2 = nullptr;

  // Components without a visible form.
  HttpClient idHTTP;
  TOAuth2Authenticator OAuth2Authenticator1;
  TForm2* Form2 = nullptr;  // the new-folder dialog, created hidden with the window

  // State the handlers share. Stop and Pause are the run control's that idHTTP carries to every
  // request, which the copy run reads too.
  QString Token;
  bool FlsConnect = false;
  RunFlag FlsStopCopy{idHTTP.runControl(), RunFlag::Of::Stop};
  RunFlag FlsPause{idHTTP.runControl(), RunFlag::Of::Pause};
  std::unique_ptr<QStringList> ListIndexExpanding;  // absent until the first sign-in dialog closes

  const Settings& settings() const { return m_settings; }
  // Just before a change of a control that a transfer or a run of small files changes far more often
  // than a screen shows (the two bars, the label that counts the copied files): it is painted at
  // most once a frame.
  void changingOften(QWidget* control) { m_framePacer.changing(control); }
  // Appends one whole line to the log.
  void log(const QString& line);
  // A copy run that took at least longRun and ends while the window is not active is told through
  // notifier, with the counters line that Label1 shows; by default the desktop's notifications, after
  // kLongRun.
  static constexpr std::chrono::milliseconds kLongRun{10000};
  void setRunNotifier(std::unique_ptr<RunNotifier> notifier, std::chrono::milliseconds longRun = kLongRun);

  // --- Application shell ---
  void FormActivate();
  void FormClose();
  bool FormKeyPress(QKeyEvent* key);  // true when the key was consumed
  void N2Click();
  void Button2Click();

  // --- Disk service client ---
  // What every disk request needs: the client, the API address and the token.
  DiskApi diskApi();
  int GetListFoldersYandexDisk(const QString& NameParentFolder, QString& ResponseText);
  int CreateNewFolderYandexDisk(const QString& Parentpath, const QString& NameNewFolder, QString& ResponseText);
  void Button4Click();
  void Button5Click();
  void Button6Click();
  void idHTTPWorkBegin(WorkMode AWorkMode, std::int64_t AWorkCountMax);
  void idHTTPWork(WorkMode AWorkMode, std::int64_t AWorkCount);
  void idHTTPWorkEnd(WorkMode AWorkMode);
  // The current-transfer bar of a run with transfers side by side: count of size bytes of them all.
  void showTransfersInFlight(std::int64_t count, std::int64_t size);

  // --- Authorization ---
  void cmbConnectYandexClick();
  void AfterRedirect(const QString& AURL, bool& DoCloseWebView);
  void TitleChanged(const QString& ATitle, bool& DoCloseWebView);
  // The page view of the sign-in dialog, owned by parent: the web view; tests put a scripted one here.
  virtual LoginBrowser* createLoginBrowser(QWidget* parent);

  // --- Folder browser ---
  // Builds the root and its first level from a listing of "/" that returned 200; afterSignIn selects
  // the sign-in flow's variant of the last step.
  void firstLevelFill(const QString& ResponseText, bool afterSignIn);
  void Button1Click();
  void TreeViewYaDiskExpanding(QTreeWidgetItem* Node);
  void TreeViewYaDiskChange(QTreeWidgetItem* Node);
  void N1Click();

  // --- Copy engine ---
  void Button3Click();
  void CopyFilesInYandexDisk(const QString& Parentpath, const UploadList& ListFiles);
  // 0 with the list file's items, or -1 when it is missing or cannot be read; logs nothing.
  int LoadNameFileInList(UploadList& ListFiles);
  QString GetPathFormatYandexDisk(const QString& ParentPathYandexDisk, const QString& FilePathYandexDisk);
  // The encoded remote file path after making its folder chain exist; empty with ErrorMessage on failure.
  QString ChangeFolderYandexDisk(const QString& FilePath, const QString& FileName, QString& ErrorMessage);

 protected:
  void changeEvent(QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  class CommandScope;

  void createControls();
  void nameControls();
  void wireHandlers();
  void resetState();
  // Called when the last running command has ended: a close asked for meanwhile goes ahead now.
  void commandsEnded();
  // A copy run that took this long has ended.
  void copyRunEnded(std::chrono::milliseconds took);

  void workBegin(WorkMode mode, std::int64_t workCountMax) override { idHTTPWorkBegin(mode, workCountMax); }
  void work(WorkMode mode, std::int64_t workCount) override { idHTTPWork(mode, workCount); }
  void workEnd(WorkMode mode) override { idHTTPWorkEnd(mode); }

  Settings m_settings;
  FramePacer m_framePacer{std::chrono::milliseconds(16)};  // some 60 paints a second at most
  std::unique_ptr<RunNotifier> m_runNotifier;
  std::chrono::milliseconds m_longRun = kLongRun;
  bool m_activated = false;
  int m_runningCommands = 0;      // commands begun and not yet ended, nested ones included
  bool m_closeRequested = false;  // a close waits for the running command to end
};

}  // namespace diskferry
