// How soon `diskferry copy` ends after Ctrl+C (SIGINT), whatever the run is waiting for: the time from
// the signal to the process's exit, in each state, over several runs (min, median, max). The service
// is the emulator, holding the request the state waits on far longer than the run could wait for it.
//
//   bench_stop_signal [runs per state]     default: 5
//
// The emulator is found through DISKFERRY_EMULATOR (set it to the built diskferry-emulator).

#include <signal.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "support/emulator/emulator_fixture.h"
#include "support/random_bytes.h"

namespace {

using namespace diskferry;

// One state a run can be stopped in: how to get the run there, and when it is there.
struct State {
  const char* name;
  QStringList options;
  QStringList lines;
  QStringList remoteAlready;  // files the destination holds before the run
  const char* fault;
  std::function<bool(test::EmulatorProcess&)> reached;
  bool apiSilent = false;  // the API address is a port that takes connections and never answers
};

bool journalHas(test::EmulatorProcess& emulator, const char* start, int times = 1) {
  int seen = 0;
  for (const QByteArray& block : emulator.journalRequests()) seen += block.startsWith(start) ? 1 : 0;
  return seen >= times;
}

void writeFile(const QString& path, const QByteArray& content) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  file.open(QIODevice::WriteOnly | QIODevice::Truncate);
  file.write(content);
}

// A listening socket whose connections are taken and never answered.
int silentPort(int& listener) {
  listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(listener, 16);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// Milliseconds from SIGINT to the process's exit, or -1 when the state was never reached.
double stopOnce(const State& state, bool& cacheSaved) {
  test::EmulatorProcess emulator;
  emulator.createFolder(QStringLiteral("dest"));
  QTemporaryDir config;
  QTemporaryDir work;
  QDir().mkpath(config.filePath(QStringLiteral("diskferry")));
  const QString settingsFile = config.filePath(QStringLiteral("diskferry/diskferry.ini"));
  QFile::copy(emulator.settingsFile(), settingsFile);
  int listener = -1;
  {
    QSettings ini(settingsFile, QSettings::IniFormat);
    ini.setValue(QStringLiteral("oauth/access_token"), emulator.obtainToken());
    if (state.apiSilent)
      ini.setValue(QStringLiteral("disk/api_base"), QStringLiteral("https://127.0.0.1:%1").arg(silentPort(listener)));
  }
  for (const QString& line : state.lines) {
    const QByteArray content = test::randomBytes(line.endsWith(QLatin1String(".big")) ? 4 << 20 : 3000);
    writeFile(work.filePath(line), content);
    if (state.remoteAlready.contains(line)) emulator.createFile(QStringLiteral("dest/") + line, content);
  }
  writeFile(work.filePath(QStringLiteral("list.txt")), state.lines.join(u'\n').toUtf8());
  // A digest is kept only for a file that has not changed for a while.
  if (state.options.contains(QStringLiteral("--skip-identical"))) QThread::msleep(2100);
  if (state.fault) emulator.addFault(QString::fromUtf8(state.fault));
  emulator.clearJournal();

  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config.path());
  environment.insert(QStringLiteral("XDG_CACHE_HOME"), config.filePath(QStringLiteral("cache")));
  environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
  process.setProcessEnvironment(environment);
  process.setWorkingDirectory(work.path());
  process.start(QStringLiteral(DISKFERRY_PROGRAM),
                QStringList{QStringLiteral("copy"), QStringLiteral("--to"), QStringLiteral("dest")} + state.options);
  process.waitForStarted();
  const QDeadlineTimer deadline(30000);
  while (!state.reached(emulator) && !deadline.hasExpired() && process.state() == QProcess::Running)
    QThread::msleep(5);
  if (process.state() != QProcess::Running || deadline.hasExpired()) {
    process.kill();
    process.waitForFinished();
    if (listener >= 0) ::close(listener);
    return -1;
  }
  // The run settles into its wait.
  QThread::msleep(200);
  QElapsedTimer took;
  took.start();
  ::kill(static_cast<pid_t>(process.processId()), SIGINT);
  process.waitForFinished(60000);
  const double ms = double(took.nsecsElapsed()) / 1e6;
  cacheSaved = QFile::exists(config.filePath(QStringLiteral("cache/diskferry/digests")));
  if (listener >= 0) ::close(listener);
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const QStringList two = {QStringLiteral("a/1.txt"), QStringLiteral("b/2.txt")};
  const std::vector<State> states = {
      {"an upload's answer held by the service",
       {QStringLiteral("--parallel"), QStringLiteral("1")},
       {QStringLiteral("a.big"), QStringLiteral("b.txt")},
       {},
       R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":60000})",
       [](test::EmulatorProcess& e) { return e.uploadCount(QStringLiteral("dest/a.big")) == 1; }},
      {"four uploads held side by side",
       {QStringLiteral("--parallel"), QStringLiteral("4")},
       {QStringLiteral("1.big"), QStringLiteral("2.big"), QStringLiteral("3.big"), QStringLiteral("4.big"),
        QStringLiteral("5.txt")},
       {},
       R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":60000,"times":4})",
       [](test::EmulatorProcess& e) { return journalHas(e, "PUT /upload-target/", 4); }},
      {"a second run's folder listing held, asked ahead",
       {QStringLiteral("--skip-identical")},
       two,
       two,
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b&fields=","delay_ms":60000})",
       [](test::EmulatorProcess& e) { return journalHas(e, "GET /v1/disk/resources?path=dest/b&fields="); }},
      {"a line waiting for a level listing asked ahead",
       {QStringLiteral("--parallel"), QStringLiteral("1"), QStringLiteral("--no-trust-ensured-folders")},
       two,
       {},
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b","delay_ms":60000})",
       [](test::EmulatorProcess& e) { return journalHas(e, "GET /v1/disk/resources?path=dest/b "); }},
      {"a folder's listing for the check of its files held",
       {},
       two,
       {},
       R"({"method":"GET","path":"/v1/disk/resources?path=dest/b&fields=","delay_ms":60000})",
       [](test::EmulatorProcess& e) { return journalHas(e, "GET /v1/disk/resources?path=dest/b&fields="); }},
      {"an upload the service accepted to store later",
       {},
       {QStringLiteral("a.txt")},
       {},
       R"({"method":"PUT","path":"/upload-target/","accepted_store_ms":60000})",
       [](test::EmulatorProcess& e) { return journalHas(e, "GET /v1/disk/operations/"); }},
      {"the first connection's TLS handshake unanswered",
       {},
       {QStringLiteral("a.txt")},
       {},
       nullptr,
       [](test::EmulatorProcess&) { return true; },
       true},
  };
  std::printf("diskferry copy: SIGINT to the process's exit, %d runs per state (min / median / max)\n", runs);
  for (const State& state : states) {
    std::vector<double> figures;
    bool cacheSaved = true;
    for (int i = 0; i < runs; ++i) {
      bool saved = false;
      const double ms = stopOnce(state, saved);
      if (ms >= 0) figures.push_back(ms);
      if (state.options.contains(QStringLiteral("--skip-identical"))) cacheSaved = cacheSaved && saved;
    }
    if (figures.empty()) {
      std::printf("  %-52s never reached\n", state.name);
      continue;
    }
    std::sort(figures.begin(), figures.end());
    std::printf("  %-52s %7.1f / %7.1f / %7.1f ms%s\n", state.name, figures.front(), figures[figures.size() / 2],
                figures.back(), state.options.contains(QStringLiteral("--skip-identical"))
                                    ? (cacheSaved ? "; digest cache saved" : "; digest cache NOT saved")
                                    : "");
  }
  return 0;
}
