#include "widgets/folder_tree_widget.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>

namespace diskferry {

FolderTreeWidget::FolderTreeWidget(QWidget* parent) : QTreeWidget(parent) {
  setHeaderHidden(true);
  setColumnCount(1);
  setIndentation(19);
  setIconSize(QSize(16, 16));
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::SingleSelection);
  setContextMenuPolicy(Qt::CustomContextMenu);
  setUniformRowHeights(true);
}

QIcon FolderTreeWidget::folderPicture() {
  // The selected node shows the very same picture: without its own selected form, the style would
  // tint it with the highlight colour.
  static const QIcon picture = [] {
    const QPixmap folder(QStringLiteral(":/diskferry/folder.png"));
    QIcon icon;
    icon.addPixmap(folder, QIcon::Normal);
    icon.addPixmap(folder, QIcon::Selected);
    return icon;
  }();
  return picture;
}

QTreeWidgetItem* FolderTreeWidget::appendNode(QTreeWidgetItem* parent, const QString& name) {
  auto* node = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  node->setText(0, name);
  node->setIcon(0, folderPicture());
  return node;
}

void FolderTreeWidget::mousePressEvent(QMouseEvent* event) {
  // The context menu acts on the selected folder, so a right click must not move the selection.
  if (event->button() == Qt::RightButton) {
    event->accept();
    return;
  }
  QTreeWidget::mousePressEvent(event);
}

void FolderTreeWidget::keyPressEvent(QKeyEvent* event) {
  const bool menuKey = (event->key() == Qt::Key_Menu && event->modifiers() == Qt::NoModifier) ||
                       (event->key() == Qt::Key_F10 && event->modifiers() == Qt::ShiftModifier);
  if (!menuKey || contextMenuPolicy() != Qt::CustomContextMenu) {
    QTreeWidget::keyPressEvent(event);
    return;
  }
  // The menu acts on the selected folder, so it opens there, brought into view, in the viewport's
  // coordinates as a right click's request is; with nothing selected, at the top of the tree.
  if (currentItem()) scrollToItem(currentItem());
  const QRect node = visualItemRect(currentItem());
  emit customContextMenuRequested(node.isValid() ? node.center() : QPoint(0, 0));
  event->accept();
}

}  // namespace diskferry
