#pragma once

#include <QString>
#include <QStringList>

namespace diskferry {

// The terminal side of the commands: their lines on stdout, their problems on stderr, and, while
// stderr is a terminal, one progress line there, redrawn in place. Every line goes out whole at once
// (a script reading stdout sees each line as it comes) with its control characters made visible, as
// in the window's log: names and server messages come from outside.
class Console {
 public:
  explicit Console(int outFd = 1, int errFd = 2);

  void line(const QString& text);
  // One line of fields separated by tabs; a tab inside a field is made visible like any control
  // character, so the line always cuts back into the same fields.
  void fields(const QStringList& texts);
  void problem(const QString& text);
  // Text as is (the help).
  void raw(const QString& text);

  bool showsProgress() const { return m_progressShown; }
  void progress(const QString& text);
  // Takes the progress line away; the next line of output begins at the start of a line.
  void endProgress();
  // The terminal's width in columns, 80 when it cannot be had.
  int width() const;

 private:
  void write(int fd, const QByteArray& bytes);

  int m_out;
  int m_err;
  bool m_progressShown;
  bool m_progressDrawn = false;
};

}  // namespace diskferry
