#pragma once

#include <QString>
#include <QStringList>

namespace diskferry {

// The terminal side of the commands: their lines on stdout, their problems on stderr, and, while
// stderr is a terminal, one progress line there, redrawn in place. Every line goes out whole at once
// (a script reading stdout sees each line as it comes) with its control characters made visible, as
// in the window's log: names and server messages come from outside. The transport's own failure texts
// that span two lines in the window's log are joined on one (joinedFailureBreaks).
class Console {
 public:
  explicit Console(int outFd = 1, int errFd = 2);
  ~Console();
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void line(const QString& text);
  // One line of fields separated by tabs; a tab inside a field is made visible like any control
  // character, so the line always cuts back into the same fields.
  void fields(const QStringList& texts);
  void problem(const QString& text);
  // The last problem told, as given: what a run that could not start reports in its summary.
  const QString& lastProblem() const { return m_lastProblem; }
  // A line the caller has made safe for a terminal already (a JSON object), as it is.
  void verbatim(const QString& text);
  // Text as is (the help).
  void raw(const QString& text);

  // From now on every line, field line and problem (not the progress line, not raw text) is also
  // appended to the file at path, after the local date and time and a blank. False, with the reason,
  // when it cannot be opened for appending.
  bool logTo(const QString& path, QString& problem);

  bool showsProgress() const { return m_progressShown; }
  void progress(const QString& text);
  // Takes the progress line away; the next line of output begins at the start of a line.
  void endProgress();
  // The terminal's width in columns, 80 when it cannot be had.
  int width() const;

 private:
  void write(int fd, const QByteArray& bytes);
  // The line, ended, to fd and to the log.
  void writeLine(int fd, const QString& text);

  int m_out;
  int m_err;
  int m_log = -1;
  bool m_progressShown;
  bool m_progressDrawn = false;
  QString m_lastProblem;
};

}  // namespace diskferry
