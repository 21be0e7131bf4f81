#pragma once

#include <QDialog>

namespace diskferry {

// The new-folder dialog (Form2): asks for the name of a folder to create.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);
};

}  // namespace diskferry
