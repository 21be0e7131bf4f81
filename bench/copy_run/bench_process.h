#pragma once

#include <sys/types.h>

#include <QString>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace diskferry::bench {

using Clock = std::chrono::steady_clock;

// How a child process ended.
struct ChildEnd {
  bool timedOut = false;
  int exitCode = -1;  // -1: ended by a signal
  double wallSeconds = 0;
  // The most memory the process itself held resident (VmHWM, read while it runs). Not the kernel's
  // ru_maxrss: a spawned process's starts from its parent's at the exec, so a small child of a
  // larger parent would show the parent's.
  long peakRssKiB = 0;
  // What it read by read calls, and of that what came from storage rather than the page cache
  // (/proc/PID/io rchar and read_bytes, as it ended); -1 when unknown.
  long long readChars = -1;
  long long readBytes = -1;
};

// A child process with its standard output and error in files, ended with SIGKILL when it
// outlives its time limit or when stopAll() is called (from a signal handler).
class Child {
 public:
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  // Starts program with arguments in folder, the environment being this process's with the given
  // names set. False when it could not start.
  bool start(const QString& program, const QStringList& arguments, const QString& folder,
             const std::map<QString, QString>& environment, const QString& outFile, const QString& errFile);
  pid_t pid() const { return m_pid; }
  ChildEnd wait(std::chrono::seconds limit);

  // Kills the child being waited for, if any; safe in a signal handler.
  static void stopAll();

 private:
  pid_t m_pid = -1;
  Clock::time_point m_startedAt;
};

// Runs a helper to its end and returns its exit code (-1 when it could not run).
int runQuietly(const QString& program, const QStringList& arguments);

// A helper process that prints one line once it is ready (the latency proxy, Xvfb's display
// number) and runs until this object ends it with SIGTERM.
class Helper {
 public:
  Helper() = default;
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;
  ~Helper();

  // Starts it with its standard output, or with file descriptor readyFd (as Xvfb's -displayfd
  // wants), on a pipe, and returns the first line, or an empty text when none came in time.
  QString start(const QString& program, const QStringList& arguments, int readyFd = 1);

 private:
  pid_t m_pid = -1;
};

// Follows the emulator's log (one line per request, written as each answer is decided) and notes
// when every upload was answered with success, with the resident memory of the process under
// measurement at that moment. Its times are this clock's, so they serve every contender alike.
class UploadWatch {
 public:
  struct Upload {
    Clock::time_point at;
    long rssKiB = 0;  // 0 when no process is watched
  };

  UploadWatch() = default;
  UploadWatch(const UploadWatch&) = delete;
  UploadWatch& operator=(const UploadWatch&) = delete;
  ~UploadWatch();

  // Begins at the log's current end.
  bool start(const QString& logFile);
  void watchProcess(pid_t pid) { m_pid.store(pid); }
  // Reads what is left and stops; the uploads seen, in the order of their answers.
  std::vector<Upload> stop();

 private:
  void follow();
  void readNewLines();

  int m_file = -1;
  int m_inotify = -1;
  int m_stopPipe[2] = {-1, -1};
  std::thread m_thread;
  std::atomic<pid_t> m_pid{0};
  std::string m_partial;
  std::mutex m_lock;
  std::vector<Upload> m_uploads;
};

// The resident memory of a process now (VmRSS), or the most it has held (VmHWM); 0 when it cannot
// be read.
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);

// A loopback port free at this moment.
int freePort();

// "load 1/5/15 min: a b c" of this machine, for the figures' context.
QString machineLoad();

}  // namespace diskferry::bench
