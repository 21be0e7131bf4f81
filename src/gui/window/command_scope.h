#pragma once

#include <QPointer>
#include <QWidget>
#include <initializer_list>
#include <vector>

#include "window/main_window.h"

namespace diskferry {

// One command that makes requests, from its first step to its last. Every request goes through the
// one HTTP client, and a command's requests let the window handle input, so a command holds the busy
// guard FlsConnect while its requests may run; one that finds the guard taken does nothing. Taking it
// clears FlsStopCopy: a Stop pressed before the command began is not meant for it. The controls that
// could start a competing command are disabled meanwhile, and those that the command's closing step
// names are enabled again when the guard is given back: by release(), or when the scope ends, also
// by an exception.
//
// The window counts the command as running until the scope ends, past an early release: a close
// asked for meanwhile waits for that.
class TfrmYaDisk::CommandScope {
 public:
  explicit CommandScope(TfrmYaDisk& window);
  ~CommandScope();
  CommandScope(const CommandScope&) = delete;
  CommandScope& operator=(const CommandScope&) = delete;

  // False when the command must not begin: another one holds the guard, or the window is closing.
  explicit operator bool() const { return m_started; }

  // Disables controls while the guard is held; enabledAtEnd are enabled when it is given back.
  void disable(std::initializer_list<QWidget*> controls, std::initializer_list<QWidget*> enabledAtEnd);

  // Gives the guard back now; the rest of the command runs without it. Does nothing the second time.
  void release();

 private:
  TfrmYaDisk& m_window;
  bool m_started = false;
  bool m_holding = false;
  std::vector<QPointer<QWidget>> m_enabledAtEnd;
};

}  // namespace diskferry
