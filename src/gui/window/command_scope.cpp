#include "window/command_scope.h"

namespace diskferry {

TfrmYaDisk::CommandScope::CommandScope(TfrmYaDisk& window) : m_window(window) {
  if (window.FlsConnect) return;
  // Once the window has been asked to close, the program ends as soon as the command running then
  // has returned; nothing new begins, except within that command (the new-folder command's refresh).
  if (window.m_closeRequested && window.m_runningCommands == 0) return;
  m_started = true;
  m_holding = true;
  window.FlsConnect = true;
  window.FlsStopCopy = false;
  ++window.m_runningCommands;
}

TfrmYaDisk::CommandScope::~CommandScope() {
  if (!m_started) return;
  release();
  if (--m_window.m_runningCommands == 0) m_window.commandsEnded();
}

void TfrmYaDisk::CommandScope::disable(std::initializer_list<QWidget*> controls,
                                       std::initializer_list<QWidget*> enabledAtEnd) {
  for (QWidget* control : controls) control->setEnabled(false);
  m_enabledAtEnd.assign(enabledAtEnd.begin(), enabledAtEnd.end());
}

void TfrmYaDisk::CommandScope::release() {
  if (!m_holding) return;
  m_holding = false;
  for (const QPointer<QWidget>& control : m_enabledAtEnd)
    if (control) control->setEnabled(true);
  m_window.FlsConnect = false;
}

}  // namespace diskferry
