#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace diskferry {

// Message boxes with one OK button, owned by the active window. Tests may take over the box:
// the hook sees what would be shown and the box is not opened.
class MessageBox {
 public:
  enum class Icon { Warning, Critical, Information };
  struct Shown {
    Icon icon;
    QString caption;
    QString text;
  };
  using Hook = std::function<void(const Shown&)>;

  static void show(Icon icon, const QString& caption, const QString& text);
  static void setTestHook(Hook hook);
};

}  // namespace diskferry
