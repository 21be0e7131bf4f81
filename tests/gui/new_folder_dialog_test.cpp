/*
 * Shows TForm2 modally and checks its layout, the filtering of typed text, the state of its button
 * and the modal result of each way to close it. Since exec() blocks, a test hands its steps to
 * runDialog as a callback that runs while the dialog is up, and looks at what is left after it
 * returns. Tests that show one dialog several times depend on the field being emptied at each
 * showing.
 */
#include "widgets/new_folder_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

namespace diskferry {
namespace {

// Runs the dialog modally and lets act() work on it while it is shown; returns the modal result.
int runDialog(TForm2& dialog, const std::function<void(TForm2&)>& act) {
  // The timer is queued before exec() starts and fires once the event loop inside exec() runs,
  // when the dialog has already been shown. Capturing by reference holds because this frame stays
  // blocked in exec() meanwhile.
  QTimer::singleShot(0, &dialog, [&] {
    EXPECT_TRUE(dialog.isVisible());
    act(dialog);
    // Whatever act() left open is cancelled, so a failing check cannot hang the test.
    if (dialog.isVisible()) QTimer::singleShot(0, &dialog, [&] { dialog.reject(); });
  });
  return dialog.exec();
}

TEST(NewFolderDialog, LooksAsDescribed) {
  QWidget owner;
  owner.setGeometry(150, 120, 500, 300);
  owner.show();
  // Declared after its owner so that it is destroyed first and leaves the owner's child list; in
  // the other order the owner would delete an object that lives on the stack.
  TForm2 dialog(&owner);

  EXPECT_EQ(dialog.objectName(), "Form2");
  EXPECT_EQ(dialog.windowTitle(), "Создать новую папку");
  EXPECT_EQ(dialog.size(), QSize(425, 83));
  EXPECT_EQ(dialog.minimumSize(), dialog.maximumSize()) << "the frame does not resize";
  const Qt::WindowFlags flags = dialog.windowFlags();
  EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
  EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint | Qt::WindowContextHelpButtonHint));

  EXPECT_EQ(dialog.Label1->text(), "Наименование папки:");
  EXPECT_EQ(dialog.Label1->geometry(), QRect(8, 17, 127, 15));
  EXPECT_EQ(dialog.txtNameFolder->geometry(), QRect(141, 14, 276, 23));
  EXPECT_EQ(dialog.txtNameFolder->maxLength(), 100);
  EXPECT_EQ(dialog.txtNameFolder->font().pixelSize(), 12);
  EXPECT_EQ(dialog.Button1->text(), "Создать папку");
  EXPECT_EQ(dialog.Button1->geometry(), QRect(8, 46, 153, 27));
  EXPECT_TRUE(dialog.Button1->isDefault());
  EXPECT_EQ(dialog.txtNameFolder->nextInFocusChain(), dialog.Button1);

  // The position is read inside the callback because a dialog is placed when it is shown. The
  // tolerance adds both axes: one pixel off in x and one in y still passes.
  QPoint shownCentre;
  runDialog(dialog, [&](TForm2& d) { shownCentre = d.geometry().center(); });
  EXPECT_LE((shownCentre - owner.geometry().center()).manhattanLength(), 2);
}

TEST(NewFolderDialog, EveryShowingStartsEmptyWithTheButtonDisabled) {
  TForm2 dialog;
  // The second round is the telling one: by then the first has left "left over" in the field, so
  // only a reset at showing can make it empty again.
  for (int showing = 0; showing < 2; ++showing) {
    runDialog(dialog, [](TForm2& d) {
      EXPECT_TRUE(d.txtNameFolder->text().isEmpty());
      EXPECT_FALSE(d.Button1->isEnabled());
      EXPECT_EQ(d.focusWidget(), d.txtNameFolder);
      QTest::keyClicks(d.txtNameFolder, "left over");
      d.accept();
    });
    EXPECT_EQ(dialog.txtNameFolder->text(), "left over") << "the text stays until the next showing";
  }
}

TEST(NewFolderDialog, TypedSlashIsDroppedAndTheButtonFollowsTheText) {
  TForm2 dialog;
  runDialog(dialog, [](TForm2& d) {
    QTest::keyClicks(d.txtNameFolder, "/");
    EXPECT_EQ(d.txtNameFolder->text(), "");
    EXPECT_FALSE(d.Button1->isEnabled());
    QTest::keyClicks(d.txtNameFolder, "a/b c");
    EXPECT_EQ(d.txtNameFolder->text(), "ab c");
    EXPECT_TRUE(d.Button1->isEnabled());
    d.txtNameFolder->clear();
    EXPECT_FALSE(d.Button1->isEnabled());
    QTest::keyClicks(d.txtNameFolder, "  ");
    EXPECT_TRUE(d.Button1->isEnabled()) << "blanks count as text";
    // A pasted text is not filtered; the command removes its slashes.
    d.txtNameFolder->clear();
    // insert() puts the text in without key events, which is how this case differs from the
    // keyClicks() above.
    d.txtNameFolder->insert("x/y");
    EXPECT_EQ(d.txtNameFolder->text(), "x/y");
    // setText() cuts at the field's maximum length, so 150 characters become 100.
    d.txtNameFolder->setText(QString(150, QLatin1Char('n')));
    EXPECT_EQ(d.txtNameFolder->text().size(), 100);
  });
}

TEST(NewFolderDialog, EnterEscapeCloseBoxAndButton) {
  TForm2 dialog;
  struct {
    const char* what;
    std::function<void(TForm2&)> act;
    int result;
  } const cases[] = {
      {"Escape in the field cancels",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         QTest::keyClick(d.txtNameFolder, Qt::Key_Escape);
       },
       QDialog::Rejected},
      {"Escape on the button cancels",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         // A disabled button cannot take the focus, so the name has to be typed first.
         d.Button1->setFocus();
         QTest::keyClick(d.Button1, Qt::Key_Escape);
       },
       QDialog::Rejected},
      {"the close box cancels",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         d.close();
       },
       QDialog::Rejected},
      {"Enter with a name presses the default button",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         QTest::keyClick(d.txtNameFolder, Qt::Key_Return);
       },
       QDialog::Accepted},
      {"Enter with an empty field does nothing",
       [](TForm2& d) {
         // The disabled default button ignores Enter, so the dialog stays up and Rejected comes
         // from runDialog's own cancel; the visibility check is what tells this from Enter closing
         // the dialog.
         QTest::keyClick(d.txtNameFolder, Qt::Key_Return);
         EXPECT_TRUE(d.isVisible());
       },
       QDialog::Rejected},
      {"a click on the button gives OK",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         QTest::mouseClick(d.Button1, Qt::LeftButton);
       },
       QDialog::Accepted},
      {"space on the focused button gives OK",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Docs");
         d.Button1->setFocus();
         QTest::keyClick(d.Button1, Qt::Key_Space);
       },
       QDialog::Accepted},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(runDialog(dialog, c.act), c.result);
    EXPECT_FALSE(dialog.isVisible());
  }
}

}  // namespace
}  // namespace diskferry
