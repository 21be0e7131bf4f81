#pragma once

#include <QIcon>
#include <QTreeWidget>

namespace diskferry {

// The folder tree: read-only nodes that carry only their names, one folder picture for every node,
// and a right click that opens the context menu without moving the selection. The Menu key and
// Shift+F10 open the menu too, at the selected node.
class FolderTreeWidget : public QTreeWidget {
  Q_OBJECT

 public:
  explicit FolderTreeWidget(QWidget* parent = nullptr);

  // ImageList1: the one 16 x 16 picture of every node.
  static QIcon folderPicture();
  // Appends a node with the given name as the last child of parent (or as a top node).
  QTreeWidgetItem* appendNode(QTreeWidgetItem* parent, const QString& name);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};

}  // namespace diskferry
