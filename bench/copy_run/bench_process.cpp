/*
 * Starts the benchmark's processes with posix_spawnp, measures them through /proc and notes
 * uploads as they appear in a growing log. A measured child goes through start() and then wait(),
 * where a watchdog thread samples memory while the calling thread waits for the end, reads the I/O
 * counters and reaps. A helper is instead left running once its first line has come through a
 * pipe. The log is followed by a thread of its own, which sleeps on inotify and a stop pipe until
 * stop() joins it and reads the rest.
 */
#include "bench_process.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <condition_variable>
#include <string_view>

extern char** environ;

namespace diskferry::bench {

namespace {

// The pointers lead into this object's own strings, so it must stay in place and alive until
// posix_spawnp returns; a copy would still point into the original.
struct Argv {
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  Argv(const QString& program, const QStringList& arguments) {
    texts.push_back(program.toStdString());
    for (const QString& a : arguments) texts.push_back(a.toStdString());
    // A loop of its own, after the last push_back: a growing vector moves its strings and would
    // leave earlier pointers dangling.
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

struct Environment {
  std::vector<std::string> texts;
  std::vector<char*> pointers;

  explicit Environment(const std::map<QString, QString>& overrides) {
    for (char** e = environ; *e; ++e) {
      const std::string entry = *e;
      // "PATH=/bin" gives "PATH"; an entry without '=' counts whole as its name.
      const QString name = QString::fromStdString(entry.substr(0, entry.find('=')));
      // An overridden name is left out here, or the child would get it twice and might find the
      // inherited value first.
      if (!overrides.contains(name)) texts.push_back(entry);
    }
    for (const auto& [name, value] : overrides) texts.push_back((name + u'=' + value).toStdString());
    for (std::string& t : texts) pointers.push_back(t.data());
    pointers.push_back(nullptr);
  }
};

// The process wait() is blocked on, 0 for none. There is one slot, so two waits at once would
// overwrite each other's entry.
std::atomic<pid_t> g_waitedFor{0};

// For "VmHWM:" the line "VmHWM:   5120 kB" is cut to "5120 kB" and gives 5120. A process that has
// ended but is not reaped has no Vm lines, which gives 0 as well.
long statusField(pid_t pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(field)) return line.mid(qstrlen(field)).trimmed().split(' ').value(0).toLong();
  return 0;
}

}  // namespace

void Child::stopAll() {
  const pid_t pid = g_waitedFor.load();
  // kill() with 0 would signal this process's whole group.
  if (pid > 0) kill(pid, SIGKILL);
}

Child::~Child() {
  if (m_pid > 0) {
    kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
}

bool Child::start(const QString& program, const QStringList& arguments, const QString& folder,
                  const std::map<QString, QString>& environment, const QString& outFile, const QString& errFile) {
  Argv argv(program, arguments);
  Environment env(environment);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  const std::string out = outFile.toStdString(), err = errFile.toStdString(), dir = folder.toStdString();
  // The child carries these out in the order added: the output files are opened before the change
  // of folder, so relative paths to them start from this process's folder.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  // Taken before the spawn, so wallSeconds includes creating the process.
  m_startedAt = Clock::now();
  const int rc = posix_spawnp(&m_pid, argv.texts[0].c_str(), &actions, nullptr, argv.pointers.data(),
                              env.pointers.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) m_pid = -1;
  return rc == 0;
}

// The order matters: wait for the end without reaping, read /proc, reap, then stop the watchdog. A
// child that never started gives the defaults, with exit code -1.
ChildEnd Child::wait(std::chrono::seconds limit) {
  ChildEnd end;
  if (m_pid <= 0) return end;
  // A watchdog reads the child's peak memory as it runs and ends it when it hangs.
  std::mutex lock;
  std::condition_variable ended;
  bool done = false;
  std::atomic<bool> killed{false};
  std::atomic<long> peak{0};
  const pid_t pid = m_pid;
  g_waitedFor.store(pid);
  std::thread watchdog([&] {
    const auto deadline = Clock::now() + limit;
    std::unique_lock guard(lock);
    while (!done) {
      // A 0 from a process already gone must not replace the last real peak.
      if (const long hwm = peakResidentKiB(pid); hwm > 0) peak.store(hwm);
      if (Clock::now() >= deadline) {
        killed = true;
        kill(pid, SIGKILL);
        break;
      }
      // Gives up the lock while it sleeps, and wakes early once done is set.
      ended.wait_for(guard, std::chrono::milliseconds(20), [&] { return done; });
    }
  });
  // Ended but not yet reaped, the process still tells what it read.
  siginfo_t info{};
  while (waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  QFile io(QStringLiteral("/proc/%1/io").arg(m_pid));
  if (io.open(QIODevice::ReadOnly))
    for (const QByteArray& line : io.readAll().split('\n')) {
      if (line.startsWith("rchar: ")) end.readChars = line.mid(7).toLongLong();
      if (line.startsWith("read_bytes: ")) end.readBytes = line.mid(12).toLongLong();
    }
  int status = 0;
  while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
  g_waitedFor.store(0);
  // Read before the join, so the watchdog's own ending is not counted.
  end.wallSeconds = std::chrono::duration<double>(Clock::now() - m_startedAt).count();
  {
    std::lock_guard guard(lock);
    done = true;
  }
  ended.notify_all();
  watchdog.join();
  m_pid = -1;
  // An exit with 3 gives 3; an end by SIGKILL gives -1, and timedOut tells whether the watchdog
  // sent it.
  end.timedOut = killed;
  end.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  end.peakRssKiB = peak.load();
  return end;
}

// -1 also stands for a helper ended by a signal, including the kill after 60 seconds.
int runQuietly(const QString& program, const QStringList& arguments) {
  Child child;
  if (!child.start(program, arguments, {}, {}, QStringLiteral("/dev/null"), QStringLiteral("/dev/null"))) return -1;
  return child.wait(std::chrono::seconds(60)).exitCode;
}

// The wait has no limit, so a helper has to end on SIGTERM.
Helper::~Helper() {
  if (m_pid > 0) {
    kill(m_pid, SIGTERM);
    waitpid(m_pid, nullptr, 0);
  }
}

QString Helper::start(const QString& program, const QStringList& arguments, int readyFd) {
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return {};
  Argv argv(program, arguments);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (readyFd != 1) posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  // The duplicate lacks the close-on-exec flag, so of the pipe the helper keeps just readyFd.
  posix_spawn_file_actions_adddup2(&actions, ready[1], readyFd);
  const int rc = posix_spawnp(&m_pid, argv.texts[0].c_str(), &actions, nullptr, argv.pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this end still open here, a helper that died early would never show as end of file.
  close(ready[1]);
  if (rc != 0) {
    m_pid = -1;
    close(ready[0]);
    return {};
  }
  std::string line;
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  // The line may come in pieces; polling in steps of 100 ms lets the 30-second deadline be checked
  // in between.
  while (line.find('\n') == std::string::npos && Clock::now() < deadline) {
    pollfd p{ready[0], POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[256];
    const ssize_t n = read(ready[0], buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  // Nothing reads the pipe from here on, so a helper that writes more to it gets SIGPIPE or EPIPE.
  close(ready[0]);
  const auto newline = line.find('\n');
  if (newline == std::string::npos) return {};
  return QString::fromStdString(line.substr(0, newline));
}

UploadWatch::~UploadWatch() {
  if (m_thread.joinable()) stop();
}

bool UploadWatch::start(const QString& logFile) {
  const std::string path = logFile.toStdString();
  m_file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (m_file < 0) return false;
  // A line written between this seek and the watch raises no event, but the next read, which goes
  // on to the end of the file, picks it up.
  lseek(m_file, 0, SEEK_END);
  m_inotify = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (m_inotify < 0 || inotify_add_watch(m_inotify, path.c_str(), IN_MODIFY) < 0) return false;
  if (pipe2(m_stopPipe, O_CLOEXEC) != 0) return false;
  m_thread = std::thread([this] { follow(); });
  return true;
}

void UploadWatch::follow() {
  for (;;) {
    pollfd p[2] = {{m_inotify, POLLIN, 0}, {m_stopPipe[0], POLLIN, 0}};
    if (poll(p, 2, -1) < 0 && errno != EINTR) return;
    if (p[1].revents) return;
    char events[4096];
    // The events only say that something changed. They are emptied before the log is read, so that
    // a later write wakes poll again; the non-blocking descriptor ends the loop.
    while (read(m_inotify, events, sizeof events) > 0) {
    }
    readNewLines();
  }
}

void UploadWatch::readNewLines() {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(m_file, buffer, sizeof buffer);
    if (n <= 0) break;
    m_partial.append(buffer, static_cast<size_t>(n));
  }
  // One time serves all lines of this batch: the moment they were read.
  const Clock::time_point now = Clock::now();
  std::size_t begin = 0;
  // "upload PUT /a -> 201\nuplo" notes one upload and keeps "uplo" in m_partial until its rest
  // arrives.
  for (std::size_t end; (end = m_partial.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string_view line(m_partial.data() + begin, end - begin);
    // "upload PUT /upload-target/ -> 201": an upload the emulator carried out.
    if (!line.starts_with("upload PUT ")) continue;
    // Matches 200 to 209, so " -> 201" counts and " -> 500" does not.
    const auto arrow = line.find(" -> 20");
    if (arrow == std::string_view::npos || line.find("(fault)") != std::string_view::npos) continue;
    const pid_t pid = m_pid.load();
    const long rss = pid > 0 ? residentKiB(pid) : 0;
    std::lock_guard guard(m_lock);
    m_uploads.push_back({now, rss});
  }
  m_partial.erase(0, begin);
}

// The join comes first because the file offset and m_partial have no lock and belong to the thread
// until then.
std::vector<UploadWatch::Upload> UploadWatch::stop() {
  if (m_thread.joinable()) {
    const char byte = 0;
    (void)!write(m_stopPipe[1], &byte, 1);
    m_thread.join();
  }
  // Uploads found by the last read get 0 for memory, as the watched process may be gone by then.
  m_pid.store(0);
  readNewLines();
  for (int* fd : {&m_file, &m_inotify, &m_stopPipe[0], &m_stopPipe[1]}) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
  }
  std::lock_guard guard(m_lock);
  return std::move(m_uploads);
}

long residentKiB(pid_t pid) { return statusField(pid, "VmRSS:"); }

long peakResidentKiB(pid_t pid) { return statusField(pid, "VmHWM:"); }

// Binding to port 0 has the kernel pick one, which getsockname reports; 0 is returned when either
// call fails.
int freePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  int port = 0;
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0)
    port = ntohs(address.sin_port);
  close(s);
  return port;
}

QString machineLoad() {
  QFile file(QStringLiteral("/proc/loadavg"));
  if (!file.open(QIODevice::ReadOnly)) return QStringLiteral("load unknown");
  // "0.52 0.58 0.59 1/467 12345" gives its first three parts; value() yields an empty text for a
  // missing one.
  const QList<QByteArray> parts = file.readAll().split(' ');
  return QStringLiteral("load 1/5/15 min %1 %2 %3 on %4 CPUs")
      .arg(QString::fromLatin1(parts.value(0)), QString::fromLatin1(parts.value(1)),
           QString::fromLatin1(parts.value(2)))
      .arg(sysconf(_SC_NPROCESSORS_ONLN));
}

}  // namespace diskferry::bench
