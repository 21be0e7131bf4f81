#pragma once

#include <QChar>
#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace diskferry {

// The new-folder dialog (Form2): asks for the name of a folder to create. One instance lives for the
// whole run; every showing starts with an empty field and a disabled button.
class TForm2 : public QDialog {
  Q_OBJECT

 public:
  explicit TForm2(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLineEdit* txtNameFolder = nullptr;
  QPushButton* Button1 = nullptr;  // "Создать папку": closes the dialog with OK

  void FormActivate();
  // Key handlers see each typed character; setting Key to the null character discards it.
  void FormKeyPress(QChar& Key);
  void txtNameFolderChange();
  void txtNameFolderKeyPress(QChar& Key);

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace diskferry
