/*
 * Defines five members of the main window class with empty bodies, so calling them does nothing.
 */
#include "app/main_window.h"

namespace diskferry {

void TfrmYaDisk::firstLevelFill(const QString&, bool) {}
void TfrmYaDisk::Button1Click() {}
void TfrmYaDisk::TreeViewYaDiskExpanding(QTreeWidgetItem*) {}
void TfrmYaDisk::TreeViewYaDiskChange(QTreeWidgetItem*) {}
void TfrmYaDisk::N1Click() {}

}  // namespace diskferry
