/*
 * Builds the dialog as a plain QDialog carrying the object name Form2.
 */
#include "browser/new_folder_dialog.h"

namespace diskferry {

TForm2::TForm2(QWidget* parent) : QDialog(parent) { setObjectName(QStringLiteral("Form2")); }

}  // namespace diskferry
