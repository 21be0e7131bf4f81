// The folder tree and the new-folder command of the main window, against the emulator, as the user
// sees them: node texts, expanders, selection, Edit2, the log and the requests that went out.

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <memory>
#include <vector>

#include "window/main_window.h"
#include "window/message_box.h"
#include "config/settings.h"
#include "widgets/new_folder_dialog.h"
#include "support/emulator/emulator_fixture.h"
#include "support/qt_print.h"

namespace diskferry {
namespace {

const QString kRootRead = QStringLiteral("Чтение корневой папки - \"/\" выполнено успешно...");

// A listing asks for "resources?path=", while creating a folder asks for "resources/?path=" with a
// slash; the expected lines in the tests keep the two apart.
QString listingRequest(const QString& encodedPath) {
  return QStringLiteral("GET /v1/disk/resources?path=%1 HTTP/1.1").arg(encodedPath);
}

// A signed-in window (token, empty expanded list, as the sign-in leaves them) whose tree holds the
// root and its first level after one refresh. The storage holds:
//   /A/X/Deep, /A/Y, /B/Q, /C (empty), /f.txt, /A/g.txt
class FolderTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(emulator.isRunning());
    emulator.createFolder("/A/X/Deep");
    emulator.createFolder("/A/Y");
    emulator.createFolder("/B/Q");
    emulator.createFolder("/C");
    emulator.createFile("/f.txt", "file");
    emulator.createFile("/A/g.txt", "file");
    // Called before the window exists, so a derived test's folders are already there at the first
    // refresh.
    seed();

    window = std::make_unique<TfrmYaDisk>(Settings::load(emulator.settingsFile()));
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));  // the activation reset is behind us
    window->Token = emulator.obtainToken();
    ASSERT_FALSE(window->Token.isEmpty());
    // A refresh and an expansion both work on this list, and nothing in this fixture runs the
    // sign-in that would create it.
    window->ListIndexExpanding = std::make_unique<QStringList>();
    window->Button1Click();
    ASSERT_EQ(logLines(), QStringList{kRootRead});
    // Empties the log, so each test sees just the lines that its own steps write.
    window->N2Click();
    emulator.clearJournal();
  }

  // A hook may refer to variables of the test that set it, so it must not stay for the next test.
  void TearDown() override { MessageBox::setTestHook({}); }

  // Extra storage for one test, before the first refresh.
  virtual void seed() {}

  QTreeWidget* tree() const { return window->TreeViewYaDisk; }
  QTreeWidgetItem* root() const { return tree()->topLevelItem(0); }

  // The node at a tree path such as "/A/X".
  QTreeWidgetItem* node(const QString& path) const {
    // Goes down one level for each name: "/A/X" gives A, then X, and "/" gives no names and so the
    // root. Names are compared with their case. Once a name is missing the pointer stays null to
    // the end; the failure is recorded and null is returned.
    QTreeWidgetItem* at = root();
    for (const QString& name : path.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
      QTreeWidgetItem* next = nullptr;
      for (int i = 0; at && i < at->childCount() && !next; ++i)
        if (at->child(i)->text(0) == name) next = at->child(i);
      at = next;
    }
    EXPECT_NE(at, nullptr) << path.toStdString();
    return at;
  }

  // A null item gives an empty list, the same as a node without children.
  static QStringList children(const QTreeWidgetItem* item) {
    QStringList names;
    for (int i = 0; item && i < item->childCount(); ++i) names << item->child(i)->text(0);
    return names;
  }

  // An untouched log gives an empty list here, not a list with one empty string.
  QStringList logLines() const {
    const QString text = window->Memo1->toPlainText();
    return text.isEmpty() ? QStringList{} : text.split(QLatin1Char('\n'));
  }

  // The request lines the program sent since the journal was last cleared.
  QStringList requests() const {
    QStringList lines;
    for (const QByteArray& block : emulator.journalRequests())
      lines << QString::fromUtf8(block.left(block.indexOf("\r\n")));
    return lines;
  }

  // Selects the node first, because the key acts on the current one, so Edit2 changes as well. The
  // prefetch runs inside the key press: when this returns, its requests are done. A node without
  // children does not expand and fails the check.
  void expandByKeyboard(QTreeWidgetItem* item) {
    tree()->setCurrentItem(item);
    QTest::keyClick(tree(), Qt::Key_Right);
    EXPECT_TRUE(item->isExpanded());
  }

  // A click on the node's expand button.
  void expandByMouse(QTreeWidgetItem* item) {
    // The item's rectangle starts right of its expand button, so the click goes half an
    // indentation to the left of it: with an indentation of 20, that is 10 pixels.
    const QRect row = tree()->visualItemRect(item);
    QTest::mouseClick(tree()->viewport(), Qt::LeftButton, {},
                      QPoint(row.left() - tree()->indentation() / 2, row.center().y()));
    EXPECT_TRUE(item->isExpanded());
  }

  static QJsonObject entry(const QString& type, const QString& name) { return {{"type", type}, {"name", name}}; }
  static QJsonObject dir(const QString& name) { return entry("dir", name); }

  // The next listing whose path begins with pathPrefix is answered with 200 and these entries.
  void answerListingWith(const QString& pathPrefix, const QJsonArray& items) {
    const QJsonObject listing{{"_embedded", QJsonObject{{"items", items}}}};
    const QJsonObject rule{{"method", "GET"},
                           {"path", "/v1/disk/resources?path=" + pathPrefix},
                           {"status", 200},
                           {"body", QString::fromUtf8(QJsonDocument(listing).toJson(QJsonDocument::Compact))}};
    // A failed assertion leaves just this helper, not the test that called it; the test is still
    // marked as failed.
    ASSERT_TRUE(emulator.addFault(QString::fromUtf8(QJsonDocument(rule).toJson(QJsonDocument::Compact))));
  }
  // "/" is a prefix of every folder's path, so the rule hits whichever listing comes next. Set it
  // right before a refresh, which begins with the root.
  void answerRootListingWith(const QJsonArray& items) { answerListingWith("/", items); }

  // Chooses the new-folder command; act() works the dialog while it is shown.
  void newFolder(const std::function<void(TForm2&)>& act) {
    // Queued before the command is triggered, because trigger() returns only when the dialog is
    // closed. The timer fires in the dialog's own event loop.
    QTimer::singleShot(0, window->Form2, [this, act] {
      act(*window->Form2);
      // A refused name leaves the dialog open; without this the command would never return.
      if (window->Form2->isVisible()) window->Form2->reject();
    });
    window->N1->trigger();
  }

  static void typeAndEnter(TForm2& dialog, const QString& name) {
    QTest::keyClicks(dialog.txtNameFolder, name);
    QTest::keyClick(dialog.txtNameFolder, Qt::Key_Return);
  }

  // Declared before the window, so it is destroyed after it and the window never outlives its
  // server.
  test::EmulatorProcess emulator;
  std::unique_ptr<TfrmYaDisk> window;
};

TEST_F(FolderTreeTest, RefreshShowsTheRootWithItsFoldersInListingOrder) {
  // The service's order is kept; files, and kinds other than exactly "dir", are left out.
  answerRootListingWith({dir("zeta"), entry("file", "a.txt"), dir("alpha"), entry("DIR", "upper")});
  // A leftover entry, to show that the refresh empties this list box too.
  window->ListBoxYandexDisk->addItem("old");
  window->Button1Click();

  ASSERT_EQ(tree()->topLevelItemCount(), 1);
  EXPECT_EQ(root()->text(0), "/");
  EXPECT_EQ(children(root()), (QStringList{"zeta", "alpha"}));
  EXPECT_FALSE(root()->isExpanded());
  const QIcon picture = root()->icon(0);
  ASSERT_FALSE(picture.isNull());
  // The selected picture must equal the normal one, as Qt would otherwise tint the icon of a
  // selected row.
  EXPECT_EQ(picture.pixmap(16, QIcon::Selected).toImage(), picture.pixmap(16, QIcon::Normal).toImage());
  // Equal cache keys mean that the nodes share one icon instead of each loading its own.
  EXPECT_EQ(node("/zeta")->icon(0).cacheKey(), picture.cacheKey());
  EXPECT_EQ(tree()->currentItem(), root());
  EXPECT_TRUE(root()->isSelected());
  EXPECT_EQ(window->Edit2->text(), "/");
  EXPECT_EQ(logLines(), QStringList{kRootRead});
  EXPECT_EQ(window->ListBoxYandexDisk->count(), 0);
  for (QWidget* control :
       std::initializer_list<QWidget*>{tree(), window->Button1, window->Button2, window->Edit2, window->Memo1,
                                       window->lblListFolders, window->cmbConnectYandex})
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
  EXPECT_FALSE(window->FlsConnect);

  // A root without folders stands alone, with nothing to expand.
  answerRootListingWith({entry("file", "a.txt")});
  window->Button1Click();
  EXPECT_EQ(root()->childCount(), 0);
  EXPECT_EQ(tree()->itemBelow(root()), nullptr);
}

TEST_F(FolderTreeTest, SignInVariantOfTheFillEnablesTheRefreshButtonItself) {
  // Fetches a real listing directly, past the window, since firstLevelFill takes the body as text.
  const test::HttpReply listing =
      emulator.request("GET", "/v1/disk/resources?path=/", {"Authorization: OAuth " + window->Token.toStdString()});
  ASSERT_EQ(listing.status, 200);
  const QString body = QString::fromStdString(listing.body);
  // Gives the nodes below the first level children and selects the root, so that the fill has an
  // old state to replace; the check on /A further down expects those children gone.
  expandByKeyboard(root());
  window->N2Click();
  // As the sign-in command leaves them while its dialog is open.
  tree()->setEnabled(false);
  window->Button1->setEnabled(false);

  window->firstLevelFill(body, true);
  EXPECT_TRUE(window->Button1->isEnabled());
  EXPECT_TRUE(tree()->isEnabled());
  EXPECT_EQ(window->focusWidget(), tree());
  EXPECT_EQ(tree()->currentItem(), root());
  EXPECT_EQ(window->Edit2->text(), "/");
  EXPECT_EQ(children(root()), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(children(node("/A")), QStringList{});
  EXPECT_EQ(logLines(), QStringList{kRootRead});

  // The refresh's variant leaves Button1 to the refresh's closing step.
  window->Button1->setEnabled(false);
  // With false the fill does everything but enable Button1, so the button must still be disabled
  // afterwards.
  window->firstLevelFill(body, false);
  EXPECT_FALSE(window->Button1->isEnabled());
}

TEST_F(FolderTreeTest, FirstExpansionOfTheRootListsEachFirstLevelFolderOnce) {
  expandByKeyboard(root());

  // The root's own folders are known from the refresh, so expanding it asks one level further: one
  // request for each child and none for "/" itself.
  EXPECT_EQ(requests(), (QStringList{listingRequest("/A"), listingRequest("/B"), listingRequest("/C")}));
  EXPECT_EQ(logLines(), (QStringList{"Чтение папки: /A выполнено успешно...", "Чтение папки: /B выполнено успешно...",
                                     "Чтение папки: /C выполнено успешно..."}));
  EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"}));
  EXPECT_EQ(children(node("/B")), QStringList{"Q"});
  EXPECT_EQ(children(node("/C")), QStringList{});
  EXPECT_EQ(children(node("/A/X")), QStringList{}) << "only one level ahead";
  // The list of paths already expanded. An expansion whose path is in it fetches nothing.
  EXPECT_EQ(*window->ListIndexExpanding, QStringList{"/"});
  EXPECT_TRUE(window->Button1->isEnabled());
  EXPECT_TRUE(window->cmbConnectYandex->isEnabled());
  EXPECT_FALSE(window->FlsConnect);

  emulator.clearJournal();
  // Closing and opening again finds "/" in that list, so there are no requests and the log stays
  // at three lines.
  root()->setExpanded(false);
  expandByMouse(root());
  EXPECT_EQ(requests(), QStringList{});
  EXPECT_EQ(logLines().size(), 3);
}

TEST_F(FolderTreeTest, ExpandingAFolderListsItsChildrenByTheirFullPaths) {
  expandByKeyboard(root());
  emulator.clearJournal();
  expandByMouse(node("/A"));

  EXPECT_EQ(requests(), (QStringList{listingRequest("/A/X"), listingRequest("/A/Y")}));
  EXPECT_EQ(children(node("/A/X")), QStringList{"Deep"});
  EXPECT_EQ(*window->ListIndexExpanding, (QStringList{"/", "/A"}));

  // The selection names the destination.
  tree()->setCurrentItem(node("/A/X/Deep"));
  // The destination is written without a leading slash and with a closing one, A/X/Deep/, so that
  // a name can be appended to it. The root alone is "/".
  EXPECT_EQ(window->Edit2->text(), "A/X/Deep/");
  tree()->setCurrentItem(node("/A"));
  EXPECT_EQ(window->Edit2->text(), "A/");
  tree()->setCurrentItem(root());
  EXPECT_EQ(window->Edit2->text(), "/");
}

TEST_F(FolderTreeTest, AFailedChildShowsNoExpanderAndIsNotListedAgainUntilARefresh) {
  ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources?path=/B","status":500})"));
  expandByKeyboard(root());

  EXPECT_EQ(logLines(),
            (QStringList{"Чтение папки: /A выполнено успешно...",
                         "Ошибка чтения папки: /B, ответ от web сервера: HTTP/1.1 500 Internal Server Error",
                         "Чтение папки: /C выполнено успешно..."}));
  EXPECT_EQ(children(node("/B")), QStringList{});
  // A was listed before the failure and C after it, so a refused listing costs just its own node's
  // children.
  EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"})) << "the pass goes on after the failure";

  emulator.clearJournal();
  // The root is recorded as expanded although one child failed, so opening it again does not retry
  // B. The refresh below empties the record, and then B is listed.
  root()->setExpanded(false);
  expandByKeyboard(root());
  EXPECT_EQ(requests(), QStringList{});

  window->Button1Click();
  expandByKeyboard(root());
  EXPECT_EQ(children(node("/B")), QStringList{"Q"});
}

TEST_F(FolderTreeTest, AnUnreadableChildListingEndsThePassSilently) {
  // The first entry can be read, the second has no "type". X is therefore added before the reading
  // fails.
  answerListingWith("/A", {dir("X"), QJsonObject{{"name", "no type"}}});
  expandByKeyboard(root());

  // The line is written once the answer has come, before its entries are read. The pass then ends,
  // so B and C are neither requested nor logged.
  EXPECT_EQ(logLines(), QStringList{"Чтение папки: /A выполнено успешно..."});
  EXPECT_EQ(children(node("/A")), QStringList{"X"});
  EXPECT_EQ(children(node("/B")), QStringList{});
  EXPECT_EQ(requests(), QStringList{listingRequest("/A")});
  // The tree's painting is switched off during a pass, so it must be switched on again on this way
  // out too.
  EXPECT_TRUE(tree()->updatesEnabled());
  EXPECT_FALSE(window->FlsConnect);
  EXPECT_TRUE(window->Button1->isEnabled());
}

TEST_F(FolderTreeTest, ExpansionWhileTheGuardIsHeldFetchesNothingAndIsNotRecorded) {
  window->FlsConnect = true;  // another operation's request is in flight
  expandByKeyboard(root());
  EXPECT_EQ(children(root()), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(requests(), QStringList{});
  EXPECT_EQ(logLines(), QStringList{});
  // Not being recorded is what lets the next expansion, made with the guard free, fetch the three
  // listings.
  EXPECT_TRUE(window->ListIndexExpanding->isEmpty());

  window->FlsConnect = false;
  root()->setExpanded(false);
  expandByKeyboard(root());
  EXPECT_EQ(requests().size(), 3);
  EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"}));
}

TEST_F(FolderTreeTest, DuringAPrefetchTheTreeTakesInputButNothingElseFetches) {
  expandByKeyboard(root());
  emulator.clearJournal();
  // Holds the answer for 700 ms; the timer below runs at 200 ms, in the middle of the wait.
  ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources?path=/A/X","delay_ms":700})"));
  struct Seen {
    // Each default is the opposite of what the test expects, so a value that was never filled in
    // fails its check.
    bool ran = false, treeEnabled = false, treePainting = true, button1 = true, connect = true;
    QString edit2;
    QStringList requests;
  } seen;
  QTimer::singleShot(200, window.get(), [&] {
    seen.ran = true;
    seen.treeEnabled = tree()->isEnabled();
    seen.treePainting = tree()->updatesEnabled();
    seen.button1 = window->Button1->isEnabled();
    seen.connect = window->cmbConnectYandex->isEnabled();
    // Nested commands: a selection works, a refresh does nothing, an expansion shows what is there.
    tree()->setCurrentItem(node("/B"));
    seen.edit2 = window->Edit2->text();
    // The refresh must be turned away by the guard. If it ran, it would rebuild the tree and
    // delete the node whose children are being read.
    window->Button1Click();
    expandByKeyboard(node("/B"));
    seen.requests = requests();
  });
  // Returns after the whole prefetch, with the timer's steps carried out inside it.
  expandByKeyboard(node("/A"));

  ASSERT_TRUE(seen.ran) << "the listing did not let the window take input";
  EXPECT_TRUE(seen.treeEnabled);
  EXPECT_FALSE(seen.treePainting) << "the prefetch adds its nodes in one batch";
  EXPECT_FALSE(seen.button1);
  EXPECT_FALSE(seen.connect);
  EXPECT_EQ(seen.edit2, "B/");
  // Taken inside the wait: neither the nested refresh nor the expansion of B has sent anything,
  // and /A/Y is asked for after /A/X is done.
  EXPECT_EQ(seen.requests, QStringList{listingRequest("/A/X")});
  EXPECT_EQ(requests(), (QStringList{listingRequest("/A/X"), listingRequest("/A/Y")}));
  EXPECT_EQ(*window->ListIndexExpanding, (QStringList{"/", "/A"}));
  EXPECT_TRUE(tree()->updatesEnabled());
  EXPECT_TRUE(window->Button1->isEnabled());

  // The nested expansion of B was not recorded: the next one, made while idle, fetches.
  emulator.clearJournal();
  node("/B")->setExpanded(false);
  expandByKeyboard(node("/B"));
  EXPECT_EQ(requests(), QStringList{listingRequest("/B/Q")});
}

// The window's first activation may come late (a loaded machine, no window manager): here it arrives
// inside a transfer event of the first expansion, whose node and tree must stay as they are.
TEST(LateActivation, ArrivingInsideAnExpansionLeavesTheTreeTheLogAndTheGuardAlone) {
  test::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  emulator.createFolder("/A/X");
  emulator.createFolder("/B");
  TfrmYaDisk window(Settings::load(emulator.settingsFile()));
  window.Token = emulator.obtainToken();
  window.ListIndexExpanding = std::make_unique<QStringList>();
  window.Button1Click();
  ASSERT_EQ(window.TreeViewYaDisk->topLevelItemCount(), 1);
  // The window has not been shown so far, so its first activation is still to come.
  ASSERT_FALSE(window.isActiveWindow());

  bool activatedInside = false;
  QObject::connect(window.ProgressBarCurrent, &QProgressBar::valueChanged, &window, [&] {
    // The flag is set before the window is shown, because showing and activating it must happen
    // once, while later progress events keep calling this lambda.
    if (activatedInside) return;
    activatedInside = true;
    window.show();
    QApplication::setActiveWindow(&window);
  });
  QTreeWidgetItem* root = window.TreeViewYaDisk->topLevelItem(0);
  // Expanded by call, not by key, since a window that is not shown yet takes no keyboard input.
  root->setExpanded(true);

  ASSERT_TRUE(activatedInside);
  EXPECT_TRUE(window.isActiveWindow());
  ASSERT_EQ(window.TreeViewYaDisk->topLevelItemCount(), 1);
  // Read again from the tree, because a rebuild would have deleted the old root and left the
  // pointer dangling.
  root = window.TreeViewYaDisk->topLevelItem(0);
  ASSERT_EQ(root->childCount(), 2);
  EXPECT_EQ(root->child(0)->childCount(), 1) << "A got its sub-folder X";
  EXPECT_TRUE(window.TreeViewYaDisk->isEnabled());
  EXPECT_EQ(window.Memo1->toPlainText(),
            kRootRead + "\nЧтение папки: /A выполнено успешно...\nЧтение папки: /B выполнено успешно...");
  ASSERT_TRUE(window.ListIndexExpanding);
  EXPECT_EQ(*window.ListIndexExpanding, QStringList{"/"});
  EXPECT_FALSE(window.FlsConnect);
  EXPECT_EQ(window.focusWidget(), window.TreeViewYaDisk) << "the fill's focus is kept";
}

class CaseSiblingsTest : public FolderTreeTest {
  void seed() override {
    emulator.createFolder("/Docs/Upper/U1");
    emulator.createFolder("/docs/lower/L1");
  }
};

TEST_F(CaseSiblingsTest, SiblingsDifferingOnlyInCaseCountAsOnePath) {
  expandByKeyboard(root());
  expandByKeyboard(node("/Docs"));
  EXPECT_EQ(children(node("/Docs/Upper")), QStringList{"U1"});

  emulator.clearJournal();
  expandByKeyboard(node("/docs"));
  // The list of expanded paths is searched without regard to case: "/Docs" is already in it, so
  // "/docs" counts as expanded and nothing is fetched for lower.
  EXPECT_EQ(requests(), QStringList{});
  EXPECT_EQ(children(node("/docs/lower")), QStringList{});
}

class ManySubFoldersTest : public FolderTreeTest {
  void seed() override {
    for (int i = 1; i <= 25; ++i) emulator.createFolder(QStringLiteral("/Big/f%1").arg(i, 2, 10, QLatin1Char('0')));
  }
};

TEST_F(ManySubFoldersTest, AFolderOfTwentyFiveSubFoldersShowsThemAll) {
  expandByKeyboard(root());
  // Big is not opened itself; its children come from the prefetch that the root's expansion makes.
  const QStringList names = children(node("/Big"));
  ASSERT_EQ(names.size(), 25);
  EXPECT_EQ(names.first(), "f01");
  EXPECT_EQ(names.last(), "f25");
}

TEST_F(FolderTreeTest, FailedRefreshKeepsTheOldNodesDisabledAndTheNextOneRebuilds) {
  expandByKeyboard(root());
  tree()->setCurrentItem(node("/A/X"));
  window->N2Click();

  ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources?path=/","status":503})"));
  window->Button1Click();
  EXPECT_EQ(logLines(), QStringList{"Ошибка обновления соединения, HTTP/1.1 503 Service Unavailable"});
  // A refused refresh leaves the old nodes to be seen but not used. Button1 is enabled again, as
  // it is the way to try once more.
  EXPECT_FALSE(tree()->isEnabled());
  EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"}));
  EXPECT_EQ(window->Edit2->text(), "A/X/");
  EXPECT_TRUE(window->Button1->isEnabled());
  EXPECT_TRUE(window->Button2->isEnabled());
  EXPECT_TRUE(window->cmbConnectYandex->isEnabled());
  // The record of expanded paths is emptied even though the refresh failed and the old nodes are
  // still shown.
  EXPECT_TRUE(window->ListIndexExpanding->isEmpty());
  EXPECT_FALSE(window->FlsConnect);

  // A 200 answer that is not a listing: one line, the old nodes stay, the tree stays disabled.
  ASSERT_TRUE(emulator.addFault(R"({"method":"GET","path":"/v1/disk/resources?path=/","status":200,"body":"[]"})"));
  window->N2Click();
  window->Button1Click();
  // The success line follows from the status 200 and comes first; that the body "[]" is no listing
  // turns up when it is read.
  EXPECT_EQ(logLines(), (QStringList{kRootRead,
                                     "Ошибка чтения корневой папки - \"/\": ответ web сервера не "
                                     "содержит списка папок"}));
  EXPECT_FALSE(tree()->isEnabled());
  EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"}));
  EXPECT_TRUE(window->Button1->isEnabled());
  EXPECT_FALSE(window->FlsConnect);

  window->N2Click();
  window->Button1Click();
  EXPECT_EQ(logLines(), QStringList{kRootRead});
  EXPECT_TRUE(tree()->isEnabled());
  EXPECT_EQ(children(root()), (QStringList{"A", "B", "C"}));
  EXPECT_EQ(children(node("/A")), QStringList{});
  EXPECT_EQ(tree()->currentItem(), root());
  EXPECT_EQ(window->Edit2->text(), "/");

  // A refresh while the guard is held changes nothing.
  emulator.clearJournal();
  window->FlsConnect = true;
  window->Button1Click();
  EXPECT_EQ(requests(), QStringList{});
  EXPECT_EQ(logLines(), QStringList{kRootRead});
  EXPECT_TRUE(tree()->isEnabled());
  window->FlsConnect = false;
}

TEST_F(FolderTreeTest, NewFolderUnderTheRootAndUnderADeeperFolder) {
  newFolder([](TForm2& d) { typeAndEnter(d, "New"); });
  // The path is Edit2's text with the name appended: "/" and "New" give "/New", while "A/X/" and
  // "My docs" give a path without a leading slash. value(0) yields an empty string if nothing was
  // sent, where an index would be out of range.
  EXPECT_EQ(requests().value(0), "PUT /v1/disk/resources/?path=/New HTTP/1.1");
  EXPECT_EQ(requests().value(1), listingRequest("/")) << "the refresh follows";
  EXPECT_EQ(logLines(), (QStringList{"Папка: /New успешно создана на Яндекс Диске", kRootRead}));
  EXPECT_TRUE(emulator.exists("/New"));
  EXPECT_TRUE(children(root()).contains("New"));
  EXPECT_EQ(tree()->currentItem(), root());

  expandByKeyboard(root());
  expandByKeyboard(node("/A"));
  tree()->setCurrentItem(node("/A/X"));
  ASSERT_EQ(window->Edit2->text(), "A/X/");
  window->N2Click();
  emulator.clearJournal();
  // A pasted name keeps its blanks inside and loses its slashes and its outer blanks.
  newFolder([](TForm2& d) {
    // insert() puts the text in at once, as a paste does, not key by key. " My/ docs " loses its
    // slash and becomes " My docs ", then its outer blanks, which leaves "My docs"; the blank
    // inside goes out as %20.
    d.txtNameFolder->insert(" My/ docs ");
    QTest::keyClick(d.txtNameFolder, Qt::Key_Return);
  });
  EXPECT_EQ(requests().value(0), "PUT /v1/disk/resources/?path=A/X/My%20docs HTTP/1.1");
  EXPECT_EQ(logLines(), (QStringList{"Папка: A/X/My docs успешно создана на Яндекс Диске", kRootRead}));
  EXPECT_TRUE(emulator.exists("/A/X/My docs"));
  // The tree is back at its first level with the root selected.
  EXPECT_EQ(children(node("/A")), QStringList{});
  EXPECT_EQ(window->Edit2->text(), "/");
  // The refresh after a creation starts the record anew, so the next expansion of the root fetches
  // again.
  EXPECT_TRUE(window->ListIndexExpanding->isEmpty());
  for (QWidget* control :
       std::initializer_list<QWidget*>{tree(), window->Button1, window->Button2, window->cmbConnectYandex})
    EXPECT_TRUE(control->isEnabled()) << control->objectName().toStdString();
}

TEST_F(FolderTreeTest, AFailedCreationIsLoggedAndTheTreeIsRefreshedAllTheSame) {
  expandByKeyboard(root());
  tree()->setCurrentItem(node("/B"));
  window->N2Click();
  emulator.clearJournal();
  // Without a path the rule fits any PUT, so the refresh's GET still succeeds.
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","status":500})"));
  newFolder([](TForm2& d) { typeAndEnter(d, "Q2"); });

  EXPECT_EQ(logLines(),
            (QStringList{"Ошибка создания папки: B/Q2, code: HTTP/1.1 500 Internal Server Error", kRootRead}));
  EXPECT_EQ(requests(), (QStringList{"PUT /v1/disk/resources/?path=B/Q2 HTTP/1.1", listingRequest("/")}));
  EXPECT_EQ(window->Edit2->text(), "/");
  EXPECT_TRUE(tree()->isEnabled());

  // When the refresh fails too, the tree and Button2 stay disabled.
  ASSERT_TRUE(emulator.addFault(R"([{"method":"PUT","status":500},{"method":"GET","status":500}])"));
  window->N2Click();
  newFolder([](TForm2& d) { typeAndEnter(d, "Q3"); });
  // One line for the failed creation and one for the failed refresh: the second is attempted even
  // though the first went wrong.
  EXPECT_EQ(logLines().size(), 2);
  EXPECT_FALSE(tree()->isEnabled());
  EXPECT_FALSE(window->Button2->isEnabled());
  EXPECT_TRUE(window->Button1->isEnabled());
  EXPECT_TRUE(window->cmbConnectYandex->isEnabled());
}

TEST_F(FolderTreeTest, NoFolderIsCreatedWhenTheDialogIsLeftOrTheNameIsEmpty) {
  expandByKeyboard(root());
  tree()->setCurrentItem(node("/A"));
  window->N2Click();
  emulator.clearJournal();
  std::vector<MessageBox::Shown> boxes;
  MessageBox::setTestHook([&](const MessageBox::Shown& shown) { boxes.push_back(shown); });

  const struct {
    const char* what;
    std::function<void(TForm2&)> act;
    // How many message boxes the case must raise: leaving the dialog raises none, confirming an
    // empty name raises one.
    int boxes;
  } cases[] = {
      {"Escape",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Name");
         QTest::keyClick(d.txtNameFolder, Qt::Key_Escape);
       },
       0},
      {"close box",
       [](TForm2& d) {
         QTest::keyClicks(d.txtNameFolder, "Name");
         d.close();
       },
       0},
      {"Cancel", [](TForm2& d) { d.reject(); }, 0},
      {"blanks only", [](TForm2& d) { typeAndEnter(d, "   "); }, 1},
      {"slashes only",
       [](TForm2& d) {
         d.txtNameFolder->insert("//");
         QTest::keyClick(d.txtNameFolder, Qt::Key_Return);
       },
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The vector is shared by all the cases through the hook, so it is emptied for each one.
    boxes.clear();
    newFolder(c.act);
    EXPECT_EQ(requests(), QStringList{});
    EXPECT_EQ(logLines(), QStringList{});
    EXPECT_EQ(window->Edit2->text(), "A/");
    EXPECT_EQ(children(node("/A")), (QStringList{"X", "Y"}));
    // An assertion, not an expectation, because the lines below read boxes[0].
    ASSERT_EQ(int(boxes.size()), c.boxes);
    if (c.boxes) {
      EXPECT_EQ(boxes[0].icon, MessageBox::Icon::Warning);
      EXPECT_EQ(boxes[0].caption, "Внимание");
      EXPECT_EQ(boxes[0].text, "Укажите имя папки");
    }
  }

  // Another operation took the guard while the dialog was open: the name is dropped.
  newFolder([this](TForm2& d) {
    // The guard was free when the command opened the dialog, so it has to be looked at again once
    // the name is entered. The tree staying enabled shows that no creation began.
    window->FlsConnect = true;
    typeAndEnter(d, "Dropped");
  });
  EXPECT_EQ(requests(), QStringList{});
  EXPECT_EQ(logLines(), QStringList{});
  EXPECT_TRUE(tree()->isEnabled());
  window->FlsConnect = false;
}

TEST_F(FolderTreeTest, ARightClickOnAnotherNodeStillCreatesUnderTheSelectedOne) {
  expandByKeyboard(root());
  tree()->setCurrentItem(node("/A"));
  emulator.clearJournal();

  const QPoint onB = tree()->visualItemRect(node("/B")).center();
  QTest::mouseClick(tree()->viewport(), Qt::RightButton, {}, onB);
  // QTest's right click sends just the press and the release, so the event that asks for the menu
  // is sent by hand. Its position is in the viewport's coordinates, as a real one would be.
  QContextMenuEvent menuRequest(QContextMenuEvent::Mouse, onB, tree()->viewport()->mapToGlobal(onB));
  QCoreApplication::sendEvent(tree()->viewport(), &menuRequest);
  EXPECT_EQ(tree()->currentItem(), node("/A"));
  EXPECT_EQ(window->Edit2->text(), "A/");
  ASSERT_TRUE(window->PopupMenu1->isVisible());

  // Queued before the click on the menu item, which returns only when the dialog is closed.
  // newFolder() is not used here because the command has to be chosen from the open menu itself.
  QTimer::singleShot(0, window->Form2, [this] {
    typeAndEnter(*window->Form2, "Here");
    if (window->Form2->isVisible()) window->Form2->reject();
  });
  // Clicks the middle of the command's own row in the menu; the folder must then appear under A,
  // the selected node, and not under B, where the menu was asked for.
  QTest::mouseClick(window->PopupMenu1, Qt::LeftButton, {}, window->PopupMenu1->actionGeometry(window->N1).center());
  EXPECT_EQ(requests().value(0), "PUT /v1/disk/resources/?path=A/Here HTTP/1.1");
  EXPECT_TRUE(emulator.exists("/A/Here"));
  EXPECT_FALSE(emulator.exists("/B/Here"));
}

// Keyboard users open the menu with the Menu key or Shift+F10; it opens at the selected node, which
// is the one it acts on.
TEST_F(FolderTreeTest, TheMenuKeyAndShiftF10OpenTheMenuAtTheSelectedNode) {
  expandByKeyboard(root());
  tree()->setCurrentItem(node("/B"));
  QSignalSpy requested(tree(), &QWidget::customContextMenuRequested);
  const struct {
    const char* what;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
  } rows[] = {{"Menu", Qt::Key_Menu, Qt::NoModifier}, {"Shift+F10", Qt::Key_F10, Qt::ShiftModifier}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    requested.clear();
    QTest::keyClick(tree(), row.key, row.modifiers);
    ASSERT_EQ(requested.size(), 1);
    // The signal carries the position where the menu is asked for; it has to lie within the row of
    // B.
    EXPECT_TRUE(tree()->visualItemRect(node("/B")).contains(requested.at(0).at(0).toPoint()));
    EXPECT_TRUE(window->PopupMenu1->isVisible());
    // An open menu takes the keyboard, so it is closed before the next key is tried.
    window->PopupMenu1->close();
  }
  requested.clear();
  QTest::keyClick(tree(), Qt::Key_F10);
  EXPECT_EQ(requested.size(), 0) << "F10 alone is not the menu's key";
  EXPECT_EQ(tree()->currentItem(), node("/B"));
}

}  // namespace
}  // namespace diskferry
