/*
 * Shows a modal one-button message, or hands its content to a hook when one is set. The setter and
 * show share one function-local static, so a hook stays in force until replaced; setting an empty
 * one brings the real box back.
 */
#include "window/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace diskferry {

namespace {

MessageBox::Hook& testHook() {
  static MessageBox::Hook hook;
  return hook;
}

}  // namespace

void MessageBox::setTestHook(Hook hook) { testHook() = std::move(hook); }

void MessageBox::show(Icon icon, const QString& caption, const QString& text) {
  if (testHook()) {
    testHook()({icon, caption, text});
    return;
  }
  const QMessageBox::Icon shown = icon == Icon::Warning    ? QMessageBox::Warning
                                  : icon == Icon::Critical ? QMessageBox::Critical
                                                           : QMessageBox::Information;
  QMessageBox box(shown, caption, text, QMessageBox::Ok, QApplication::activeWindow());
  box.exec();
}

}  // namespace diskferry
