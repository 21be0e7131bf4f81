#include "app/main_window.h"

namespace diskferry {

void TfrmYaDisk::Button3Click() {}

}  // namespace diskferry
