/*
 * Gives three TfrmYaDisk handlers empty bodies, so calling them changes nothing.
 */
#include "app/main_window.h"

namespace diskferry {

void TfrmYaDisk::cmbConnectYandexClick() {}
void TfrmYaDisk::AfterRedirect(const QString&, bool&) {}
void TfrmYaDisk::TitleChanged(const QString&, bool&) {}

}  // namespace diskferry
