#include "cli/console.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <QDateTime>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "shell/log_line.h"
#include "shell/said.h"

namespace diskferry {

Console::Console(int outFd, int errFd) : m_out(outFd), m_err(errFd), m_progressShown(::isatty(errFd) == 1) {}

Console::~Console() {
  if (m_log >= 0) ::close(m_log);
}

bool Console::logTo(const QString& path, QString& problem) {
  // The run's lines are the user's alone; a link planted at the path is not followed.
  const int fd =
      ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    problem = errno == ELOOP ? Said::tr("это ссылка") : QString::fromLocal8Bit(std::strerror(errno));
    return false;
  }
  if (m_log >= 0) ::close(m_log);
  m_log = fd;
  return true;
}

void Console::writeLine(int fd, const QString& text) {
  endProgress();
  write(fd, (text + u'\n').toUtf8());
  if (m_log < 0) return;
  const QDateTime now = QDateTime::currentDateTime();
  // One write for the whole line: lines of runs appending to one file at once do not mix.
  write(m_log, (now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate) + u' ' + text + u'\n').toUtf8());
}

void Console::write(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += n;
  }
}

void Console::line(const QString& text) { writeLine(m_out, oneTerminalLine(joinedFailureBreaks(text))); }

void Console::fields(const QStringList& texts) {
  QStringList shown;
  for (const QString& text : texts) shown << oneTerminalLine(text);
  writeLine(m_out, shown.join(u'\t'));
}

void Console::problem(const QString& text) {
  m_lastProblem = text;
  writeLine(m_err, oneTerminalLine(joinedFailureBreaks(text)));
}

void Console::verbatim(const QString& text) { writeLine(m_out, text); }

void Console::raw(const QString& text) { write(m_out, text.toUtf8()); }

void Console::progress(const QString& text) {
  if (!m_progressShown) return;
  // Back to the start of the line, the new text, the rest of the old one erased.
  write(m_err, (u'\r' + text + QStringLiteral("\x1b[K")).toUtf8());
  m_progressDrawn = true;
}

void Console::endProgress() {
  if (!m_progressDrawn) return;
  write(m_err, QByteArrayLiteral("\r\x1b[K"));
  m_progressDrawn = false;
}

int Console::width() const {
  winsize size{};
  if (::ioctl(m_err, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

}  // namespace diskferry
