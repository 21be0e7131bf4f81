// One copy run of the program's window, as a user starts it: the window is shown (on whatever
// platform QT_QPA_PLATFORM names, offscreen or an X server), signed in, the destination typed, and
// Start's handler run over list.txt in the working folder. Its clock runs from Start to the end of
// the run; the window's start-up is outside it, its repaints inside.
//
//   copy_run_window --settings FILE --token TOKEN --destination DEST [--hidden]
//
// Prints one line: "seconds S total N complete 0|1 log_lines L longest_wait_ms W longest_wait_cpu_ms C
// longest_wait_at_s A" (complete: the label counts every item copied; W: the longest time the window's
// input could have waited during the run, taken as the longest gap between the turns of a timer due
// every millisecond; C: how much of it the thread was on the CPU; A: when it ended, from Start), with
// the log on stderr when any line was written.

#include <QApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "window/main_window.h"
#include "config/settings.h"
#include "copy/copy_progress.h"
#include "copy/list_file.h"

namespace {

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "copy_run_window: %s\n", qPrintable(why));
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QStringList args = app.arguments();
  QString settingsFile, token, destination;
  bool hidden = false;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (a == QLatin1String("--hidden")) {
      hidden = true;
      continue;
    }
    if (i + 1 >= args.size()) fail(QStringLiteral("missing value after ") + a);
    const QString& v = args.at(++i);
    if (a == QLatin1String("--settings"))
      settingsFile = v;
    else if (a == QLatin1String("--token"))
      token = v;
    else if (a == QLatin1String("--destination"))
      destination = v;
    else
      fail(QStringLiteral("unknown option ") + a);
  }
  if (settingsFile.isEmpty() || token.isEmpty() || destination.isEmpty())
    fail(QStringLiteral("--settings, --token and --destination are needed"));

  diskferry::UploadList items;
  if (diskferry::loadListFile(QString::fromLatin1(diskferry::kListFileName), QStringLiteral("UTF-8"), items) != 0)
    fail(QStringLiteral("no list.txt in the working folder"));

  diskferry::TfrmYaDisk window(diskferry::Settings::load(settingsFile));
  window.Token = token;
  window.Edit2->setText(destination);
  if (!hidden) {
    // Shown and painted once before the clock starts, as the window a user presses Start in.
    window.show();
    const QDeadlineTimer deadline(30000);
    while (!(window.windowHandle() && window.windowHandle()->isExposed())) {
      if (deadline.hasExpired()) fail(QStringLiteral("the window was never exposed"));
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    QCoreApplication::processEvents();
  }

  // The longest wait, when it ended, and how much of it the thread spent on the CPU: a wait the
  // thread spent off the CPU was the machine's (other processes ran), not the window's work.
  const auto threadCpuNs = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
  };
  QElapsedTimer clock;
  QElapsedTimer sinceTurn;
  qint64 cpuAtTurn = 0;
  qint64 longestWaitNs = 0;
  qint64 longestWaitCpuNs = 0;
  qint64 longestWaitEndNs = 0;
  QTimer turns;
  turns.setTimerType(Qt::PreciseTimer);
  turns.setInterval(1);
  QObject::connect(&turns, &QTimer::timeout, [&] {
    const qint64 cpu = threadCpuNs();
    if (sinceTurn.nsecsElapsed() > longestWaitNs) {
      longestWaitNs = sinceTurn.nsecsElapsed();
      longestWaitCpuNs = cpu - cpuAtTurn;
      longestWaitEndNs = clock.nsecsElapsed();
    }
    cpuAtTurn = cpu;
    sinceTurn.start();
  });

  clock.start();
  cpuAtTurn = threadCpuNs();
  sinceTurn.start();
  turns.start();
  window.Button3Click();
  // Start may hand the run to the message loop and return before it ends; the run holds the busy
  // guard until its last item.
  while (window.FlsConnect) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  turns.stop();

  const QString log = window.Memo1->toPlainText();
  const int logLines = log.isEmpty() ? 0 : int(log.count(u'\n')) + 1;
  if (logLines > 0) std::fprintf(stderr, "%s\n", qPrintable(log.left(4000)));
  const int total = int(items.size());
  const bool complete = window.Label1->text() == diskferry::copiedLabelText(total, total);
  std::printf(
      "seconds %.6f total %d complete %d log_lines %d longest_wait_ms %.1f longest_wait_cpu_ms %.1f longest_wait_at_s "
      "%.3f\n",
      seconds, total, complete ? 1 : 0, logLines, double(longestWaitNs) / 1e6, double(longestWaitCpuNs) / 1e6,
      double(longestWaitEndNs) / 1e9);
  return 0;
}
