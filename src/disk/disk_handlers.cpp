/*
 * Gives these TfrmYaDisk methods placeholder bodies: the two folder requests return -1 and leave
 * their text argument alone, and the click and transfer handlers do nothing.
 */
#include "app/main_window.h"

namespace diskferry {

int TfrmYaDisk::GetListFoldersYandexDisk(const QString&, QString&) { return -1; }
int TfrmYaDisk::CreateNewFolderYandexDisk(const QString&, const QString&, QString&) { return -1; }
void TfrmYaDisk::Button4Click() {}
void TfrmYaDisk::Button5Click() {}
void TfrmYaDisk::Button6Click() {}
void TfrmYaDisk::idHTTPWorkBegin(WorkMode, std::int64_t) {}
void TfrmYaDisk::idHTTPWork(WorkMode, std::int64_t) {}
void TfrmYaDisk::idHTTPWorkEnd(WorkMode) {}

}  // namespace diskferry
