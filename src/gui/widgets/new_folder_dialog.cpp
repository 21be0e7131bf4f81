/*
 * Shows a fixed-size dialog that asks for a folder name and can be accepted only while the name
 * field has text. Key presses on the field and the button pass through one event filter, which
 * reduces each to a single character and offers it to the handlers. A handler swallows a key by
 * setting that character to null.
 */
#include "widgets/new_folder_dialog.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace diskferry {

namespace {

QFont arial12() {
  QFont font(QStringLiteral("Arial"));
  font.setPixelSize(12);
  return font;
}

constexpr char16_t kEscape = 27;

}  // namespace

TForm2::TForm2(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(QStringLiteral("Создать новую папку"));
  setFixedSize(425, 83);

  Label1 = new QLabel(QStringLiteral("Наименование папки:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(8, 17, 127, 15);
  Label1->setFont(arial12());

  txtNameFolder = new QLineEdit(this);
  txtNameFolder->setObjectName(QStringLiteral("txtNameFolder"));
  txtNameFolder->setGeometry(141, 14, 276, 23);
  txtNameFolder->setFont(arial12());
  txtNameFolder->setMaxLength(100);

  Button1 = new QPushButton(QStringLiteral("Создать папку"), this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setGeometry(8, 46, 153, 27);
  Button1->setFont(arial12());
  // As the default button it also answers Enter in the name field, but only while it is enabled.
  Button1->setDefault(true);

  setTabOrder(txtNameFolder, Button1);

  connect(txtNameFolder, &QLineEdit::textChanged, this, &TForm2::txtNameFolderChange);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);

  // The dialog sees every key before the focused control. A key its controls leave unused travels on
  // to the dialog itself, which therefore has no filter of its own: no key is seen twice.
  txtNameFolder->installEventFilter(this);
  Button1->installEventFilter(this);
}

void TForm2::FormActivate() {
  txtNameFolder->clear();
  txtNameFolder->setFocus(Qt::ActiveWindowFocusReason);
  // Clearing an already empty field emits no textChanged, so the button has to be disabled
  // explicitly.
  Button1->setEnabled(false);
}

void TForm2::FormKeyPress(QChar& Key) {
  if (Key.unicode() == kEscape) {
    Key = QChar();
    reject();
  }
}

void TForm2::txtNameFolderChange() { Button1->setEnabled(!txtNameFolder->text().isEmpty()); }

// Typing "a/b" leaves "ab": the slash becomes null and the filter stops the event.
void TForm2::txtNameFolderKeyPress(QChar& Key) {
  if (Key == QLatin1Char('/')) Key = QChar();
}

void TForm2::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Spontaneous show events come from the window system, such as on restoring a minimised window,
  // and must not wipe a half-typed name.
  if (!event->spontaneous()) FormActivate();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
  const auto* key = static_cast<QKeyEvent*>(event);
  const QString text = key->text();
  QChar Key;
  // Keys without exactly one character of text, such as the arrows, skip the handlers; Escape is
  // matched by key code, whatever its text.
  if (key->key() == Qt::Key_Escape)
    Key = QChar(kEscape);
  else if (text.size() == 1)
    Key = text.at(0);
  else
    return QDialog::eventFilter(watched, event);

  FormKeyPress(Key);
  // Escape is already null here, so the field's handler is skipped and the event is consumed.
  if (!Key.isNull() && watched == txtNameFolder) txtNameFolderKeyPress(Key);
  return Key.isNull() || QDialog::eventFilter(watched, event);
}

}  // namespace diskferry
