#include "cli/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>

#include "shell/log_line.h"

namespace diskferry {

Console::Console(int outFd, int errFd) : m_out(outFd), m_err(errFd), m_progressShown(::isatty(errFd) == 1) {}

void Console::write(int fd, const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += n;
  }
}

void Console::line(const QString& text) {
  endProgress();
  write(m_out, (oneTerminalLine(text) + u'\n').toUtf8());
}

void Console::fields(const QStringList& texts) {
  endProgress();
  QStringList shown;
  for (const QString& text : texts) shown << oneTerminalLine(text);
  write(m_out, (shown.join(u'\t') + u'\n').toUtf8());
}

void Console::problem(const QString& text) {
  endProgress();
  write(m_err, (oneTerminalLine(text) + u'\n').toUtf8());
}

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
