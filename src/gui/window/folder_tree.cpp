#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTreeWidget>
#include <exception>

#include "window/command_scope.h"
#include "window/main_window.h"
#include "window/message_box.h"
#include "disk/folder_paths.h"
#include "widgets/folder_tree_widget.h"
#include "widgets/new_folder_dialog.h"
#include "disk/disk_requests.h"

namespace diskferry {

namespace {

// The names of the node and its ancestors from the first level down; empty for the root or no node.
QStringList namesBelowRoot(const QTreeWidgetItem* node) {
  QStringList names;
  for (const QTreeWidgetItem* n = node; n != nullptr && n->parent() != nullptr; n = n->parent())
    names.prepend(n->text(0));
  return names;
}

}  // namespace

void TfrmYaDisk::firstLevelFill(const QString& ResponseText, bool afterSignIn) {
  log(QStringLiteral("Чтение корневой папки - \"/\" выполнено успешно..."));

  // The whole document is read before the tree is touched, so a listing that is not the expected
  // one leaves the old nodes in place (and the tree disabled, as its caller left it).
  const ListingReading listing = readListing(ResponseText);
  if (!listing.itemsOk || !listing.error.isEmpty()) {
    log(QStringLiteral("Ошибка чтения корневой папки - \"/\": ответ web сервера не содержит списка папок"));
    return;
  }

  auto* tree = static_cast<FolderTreeWidget*>(TreeViewYaDisk);
  tree->clear();
  QTreeWidgetItem* root = tree->appendNode(nullptr, QStringLiteral("/"));

  Button2->setEnabled(true);
  Edit2->setEnabled(true);
  Edit2->clear();
  Memo1->setEnabled(true);
  lblListFolders->setEnabled(true);
  ListBoxYandexDisk->clear();

  for (const QString& name : listing.folders) tree->appendNode(root, name);

  TreeViewYaDisk->setEnabled(true);
  // The sign-in flow never goes through the refresh's closing step, so its fill enables Button1.
  if (afterSignIn) Button1->setEnabled(true);
  // Inside the sign-in dialog the window is inactive: the tree becomes its focused control and takes
  // the keyboard focus once the dialog has closed.
  TreeViewYaDisk->setFocus(Qt::OtherFocusReason);
  TreeViewYaDisk->setCurrentItem(root);
}

void TfrmYaDisk::Button1Click() {
  CommandScope command(*this);
  if (!command) return;
  // The tree comes back only with a successful fill.
  command.disable({TreeViewYaDisk, Button1, cmbConnectYandex}, {cmbConnectYandex, Button1});

  if (ListIndexExpanding) ListIndexExpanding->clear();
  QString ResponseText;
  if (GetListFoldersYandexDisk(QStringLiteral("/"), ResponseText) == 200)
    firstLevelFill(ResponseText, false);
  else
    log(QStringLiteral("Ошибка обновления соединения, ") + ResponseText);
}

void TfrmYaDisk::TreeViewYaDiskExpanding(QTreeWidgetItem* Node) {
  // A nested expansion (inside another operation's request) shows the children the node has and
  // is not recorded, so the next idle expansion fetches.
  if (Node == nullptr) return;
  CommandScope command(*this);
  if (!command) return;
  // The tree stays usable: selecting, and expanding what is already there.
  command.disable({Button1, cmbConnectYandex}, {cmbConnectYandex, Button1});

  const QString NameNodeParent = treePath(namesBelowRoot(Node));
  if (!ListIndexExpanding || holdsPathIgnoringCase(*ListIndexExpanding, NameNodeParent)) return;
  ListIndexExpanding->append(NameNodeParent);

  // One batch: the tree repaints once, when every child has its sub-folders. Input is still handled
  // while the listings run.
  TreeViewYaDisk->setUpdatesEnabled(false);
  const auto batch = qScopeGuard([this] { TreeViewYaDisk->setUpdatesEnabled(true); });

  auto* tree = static_cast<FolderTreeWidget*>(TreeViewYaDisk);
  try {
    const int count = Node->childCount();
    for (int i = 0; i < count; ++i) {
      QTreeWidgetItem* child = Node->child(i);
      const QString ChildNameNode = childTreePath(NameNodeParent, child->text(0));
      QString ResponseText;
      if (GetListFoldersYandexDisk(ChildNameNode, ResponseText) != 200) {
        log(QStringLiteral("Ошибка чтения папки: ") + ChildNameNode + QStringLiteral(", ответ от web сервера: ") +
            ResponseText);
        continue;
      }
      log(QStringLiteral("Чтение папки: ") + ChildNameNode + QStringLiteral(" выполнено успешно..."));
      const ListingReading listing = readListing(ResponseText);
      for (const QString& name : listing.folders) tree->appendNode(child, name);
      // A document that cannot be read ends the pass without a word, after the names read before the
      // fault; the node stays recorded, so its remaining children wait for the next refresh. A folder
      // whose listing has no "items" simply gets no sub-folders.
      if (!listing.embeddedOk || (listing.itemsOk && !listing.error.isEmpty())) return;
    }
  } catch (const std::exception&) {
    // Reading errors end the pass silently, as above.
  }
}

void TfrmYaDisk::TreeViewYaDiskChange(QTreeWidgetItem* Node) { Edit2->setText(destinationText(namesBelowRoot(Node))); }

void TfrmYaDisk::N1Click() {
  if (Form2->exec() != QDialog::Accepted) return;

  const QString NameNewFolder = cleanFolderName(Form2->txtNameFolder->text());
  if (NameNewFolder.isEmpty()) {
    MessageBox::show(MessageBox::Icon::Warning, QStringLiteral("Внимание"), QStringLiteral("Укажите имя папки"));
    return;
  }
  // Another operation took the guard while the dialog was open: the name is dropped.
  CommandScope command(*this);
  if (!command) return;
  // The refresh that follows enables them again (the tree and Button2 when its listing succeeds).
  command.disable({Button1, Button2, cmbConnectYandex, TreeViewYaDisk}, {cmbConnectYandex, Button1});

  const QString Parentpath = Edit2->text();
  QString ResponseText;
  if (CreateNewFolderYandexDisk(Parentpath, NameNewFolder, ResponseText) == 200)
    log(QStringLiteral("Папка: ") + Parentpath + NameNewFolder + QStringLiteral(" успешно создана на Яндекс Диске"));
  else
    log(QStringLiteral("Ошибка создания папки: ") + Parentpath + NameNewFolder + QStringLiteral(", code: ") +
        ResponseText);
  command.release();

  // The tree is rebuilt whatever the outcome, as by a click on Button1; the guard is free for it.
  Button1Click();
}

}  // namespace diskferry
