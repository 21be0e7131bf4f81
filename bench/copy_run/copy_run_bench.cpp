// The copy run beside peers that make its requests, measured fairly:
// - every sample of every contender runs against a fresh emulator (the same empty disk, no history);
// - the contenders' order rotates from one sample to the next; several samples, min and median;
// - the program runs as a user runs it: its window shown (offscreen, or on Xvfb), Start pressed,
//   every repaint paid; its clock runs from Start to the run's end;
// - "curl kept" is libcurl replaying exactly the requests the program made in its first sample
//   (read back from the emulator's journal, and checked against it afterwards), one easy handle per
//   host so every host keeps its connection; both it and the program build their trust store (the
//   system's roots plus the emulator's CA) at their first connection, inside their clock, and
//   neither's process start-up is inside it (each process's wall time is printed beside);
// - the old per-request curl loop (one process and one handshake per request, the same requests)
//   and rclone's default copy are timed from process start to end.
// Requests, new TLS connections (and how many of them resumed an earlier TLS session) and the round
// trips they make come from the emulator's stats; the
// per-file times and the resident memory as the run goes come from the emulator's log, followed as
// it is written; the peak memory is the contender's process's own (VmHWM), none for the loop of
// processes.
//
//   copy_run_bench [--table loopback|latency] [--rtt-ms 40] [--samples 3] [--samples NAME=N]...
//                  [--scenarios small,mid,large,fill] [--contenders program,curl-kept,...]
//                  [--small-files N] [--fill-files N] [--folders 10] [--display offscreen|xvfb]
//                  [--program-setting SECTION/KEY=VALUE]... [--program-command CMD]...
//                  [--tls-max 1.2|1.3] [--fault JSON]... [--timeout SECONDS] [--keep DIR]
//
// --tls-max 1.2 has the emulator speak TLS 1.2 only, as an older server; --fault adds a fault rule of
// the emulator's (tools/emulator/faults.h) to every fresh emulator before its contender starts, e.g.
// an upload host that closes each connection after its answer:
//   --fault '{"method":"PUT","path":"/upload-target/","connection_close":true,"times":1000000}'

//
// Contenders: program, program-hidden (the window never shown, as this benchmark once ran it),
// program-fast (the window with [copy] trust_ensured_folders=true and parallel=4), program-one-by-one
// (the window with [copy] read_ahead=false: each line's reads asked only in its turn; when it runs, the
// program's requests are checked against its, line by line as a multiset, creations and uploads in order),
// command, command2, ... (each --program-command in turn, run by sh in the work folder, "{destination}" and "{list}" replaced,
// XDG_CONFIG_HOME holding the program's settings with the token as [oauth] access_token; timed as
// a process, its memory that of the shell unless the command starts with exec: the way to measure
// a command-line copy run),
// curl-kept, curl-parallelN (libcurl, N files at a time, link and upload only, the folders made
// before its clock), curl-loop, rclone.

#include <sys/mount.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSettings>
#include <QTemporaryDir>
#include <QUrl>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include "bench_process.h"
#include "support/emulator/emulator_fixture.h"

namespace {

using namespace diskferry::bench;
using diskferry::test::EmulatorOptions;
using diskferry::test::EmulatorProcess;

constexpr const char* kApiHostName = "cloud-api.yandex.com";  // where Debian's rclone sends its API requests
constexpr const char* kDestination = "bench/";
constexpr const char* kNamespaceMark = "DISKFERRY_BENCH_IN_NAMESPACE";

// Ends the benchmark through main, so that the destructors stop whatever it started.
struct Failure {
  QString why;
};

[[noreturn]] void fail(const QString& why) { throw Failure{why}; }

// A SIGINT or SIGTERM ends the contender's process at once and then the benchmark, through the
// destructors that stop the emulator, the proxy and Xvfb and remove the temporary files.
std::atomic<bool> g_interrupted{false};

struct Interrupted {};

void onSignal(int) {
  g_interrupted = true;
  Child::stopAll();
}

void say(const QString& text) {
  std::printf("%s\n", qPrintable(text));
  std::fflush(stdout);
}

// ---- what is measured ------------------------------------------------------------------------

enum class Kind { Window, WindowHidden, Command, CurlKept, CurlLanes, CurlLoop, Rclone };

struct Contender {
  QString name;
  Kind kind = Kind::Window;
  int lanes = 0;
  QStringList settings = {};  // SECTION/KEY=VALUE of the program's own, after --program-setting
  int command = 0;            // which --program-command, from 0
};

// The program with the settings that cut round trips: each folder level listed once per run, four
// files in progress at once.
const QStringList kFastSettings = {QStringLiteral("copy/trust_ensured_folders=true"),
                                   QStringLiteral("copy/parallel=4")};

std::optional<Contender> contenderNamed(const QString& name) {
  if (name == QLatin1String("program")) return Contender{name, Kind::Window};
  if (name == QLatin1String("program-hidden")) return Contender{name, Kind::WindowHidden};
  if (name == QLatin1String("program-fast")) return Contender{name, Kind::Window, 0, kFastSettings};
  if (name == QLatin1String("program-one-by-one"))
    return Contender{name, Kind::Window, 0, {QStringLiteral("copy/read_ahead=false")}};
  // command, command2, ...: the first, second, ... --program-command.
  if (name == QLatin1String("command")) return Contender{name, Kind::Command};
  if (name.startsWith(QLatin1String("command")) && name.mid(7).toInt() > 1)
    return Contender{name, Kind::Command, 0, {}, name.mid(7).toInt() - 1};
  if (name == QLatin1String("curl-kept")) return Contender{name, Kind::CurlKept};
  if (name == QLatin1String("curl-loop")) return Contender{name, Kind::CurlLoop};
  if (name == QLatin1String("rclone")) return Contender{name, Kind::Rclone};
  if (name.startsWith(QLatin1String("curl-parallel"))) {
    const int lanes = name.mid(13).toInt();
    if (lanes > 0) return Contender{name, Kind::CurlLanes, lanes};
  }
  return std::nullopt;
}

bool isProgram(const Contender& c) {
  return c.kind == Kind::Window || c.kind == Kind::WindowHidden || c.kind == Kind::Command;
}

struct Scenario {
  QString name;
  QString title;
  QStringList lines;  // list.txt, relative to the work folder
  qint64 fileBytes = 0;
  // Each contender copies the tree once, untimed, and then again, timed: a second run over files
  // that have not changed.
  bool secondRun = false;
  qint64 bytes() const { return fileBytes * lines.size(); }
};

struct Options {
  bool latency = false;
  int rttMs = 40;
  int samples = 3;
  std::map<QString, int> samplesOf;  // a contender's own number of samples, e.g. a slow peer's
  QStringList scenarios;
  QList<Contender> contenders;
  int smallFiles = 0;
  int fillFiles = 1000;
  int secondFiles = 1000;
  int secondFolders = 10;
  int folders = 10;
  bool xvfb = false;
  QStringList programSettings;
  QStringList programCommands;
  bool tls12 = false;
  QStringList faults;
  int timeoutSeconds = 3600;
  QString keep;
};

QStringList splitList(const QString& text) { return text.split(u',', Qt::SkipEmptyParts); }

Options parse(const QStringList& args) {
  Options o;
  QString scenarios, contenders;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (i + 1 >= args.size()) fail(QStringLiteral("missing value after ") + a);
    const QString& v = args.at(++i);
    if (a == QLatin1String("--table")) {
      if (v != QLatin1String("loopback") && v != QLatin1String("latency")) fail(QStringLiteral("--table: ") + v);
      o.latency = v == QLatin1String("latency");
    } else if (a == QLatin1String("--rtt-ms")) {
      o.rttMs = v.toInt();
    } else if (a == QLatin1String("--samples")) {
      if (v.contains(u'='))
        o.samplesOf[v.section(u'=', 0, 0)] = std::max(1, v.section(u'=', 1).toInt());
      else
        o.samples = std::max(1, v.toInt());
    } else if (a == QLatin1String("--scenarios")) {
      scenarios = v;
    } else if (a == QLatin1String("--contenders")) {
      contenders = v;
    } else if (a == QLatin1String("--small-files")) {
      o.smallFiles = v.toInt();
    } else if (a == QLatin1String("--fill-files")) {
      o.fillFiles = v.toInt();
    } else if (a == QLatin1String("--second-files")) {
      o.secondFiles = std::max(1, v.toInt());
    } else if (a == QLatin1String("--second-folders")) {
      o.secondFolders = std::max(1, v.toInt());
    } else if (a == QLatin1String("--folders")) {
      o.folders = std::max(1, v.toInt());
    } else if (a == QLatin1String("--display")) {
      o.xvfb = v == QLatin1String("xvfb");
    } else if (a == QLatin1String("--program-setting")) {
      if (!v.contains(u'/') || !v.contains(u'=')) fail(QStringLiteral("--program-setting wants SECTION/KEY=VALUE"));
      o.programSettings << v;
    } else if (a == QLatin1String("--program-command")) {
      o.programCommands << v;
    } else if (a == QLatin1String("--tls-max")) {
      if (v != QLatin1String("1.2") && v != QLatin1String("1.3")) fail(QStringLiteral("--tls-max: ") + v);
      o.tls12 = v == QLatin1String("1.2");
    } else if (a == QLatin1String("--fault")) {
      o.faults << v;
    } else if (a == QLatin1String("--timeout")) {
      o.timeoutSeconds = v.toInt();
    } else if (a == QLatin1String("--keep")) {
      o.keep = v;
    } else {
      fail(QStringLiteral("unknown option ") + a);
    }
  }
  if (o.smallFiles <= 0) o.smallFiles = o.latency ? 100 : 1000;
  if (scenarios.isEmpty())
    scenarios = o.latency ? QStringLiteral("small") : QStringLiteral("small,mid,large,fill");
  if (contenders.isEmpty())
    contenders = o.latency ? QStringLiteral("program,program-fast,curl-kept,curl-loop,curl-parallel4,rclone")
                           : QStringLiteral("program,curl-kept,curl-loop");
  for (int i = 0; i < o.programCommands.size(); ++i) {
    const QString name = i == 0 ? QStringLiteral("command") : QStringLiteral("command%1").arg(i + 1);
    if (!contenders.split(u',').contains(name)) contenders += u',' + name;
  }
  o.scenarios = splitList(scenarios);
  for (const QString& name : splitList(contenders)) {
    const auto c = contenderNamed(name);
    if (!c) fail(QStringLiteral("unknown contender ") + name);
    o.contenders << *c;
  }
  return o;
}

// ---- the local files -------------------------------------------------------------------------

void writeFile(const QString& path, qint64 size) {
  if (QFileInfo(path).size() == size) return;  // a kept work folder is reused
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write ") + path);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 left = size; left > 0;) {
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    const qint64 n = std::min<qint64>(left, block.size());
    f.write(block.constData(), n);
    left -= n;
  }
}

Scenario makeScenario(const QString& name, const Options& o, const QString& work) {
  Scenario s;
  s.name = name;
  if (name == QLatin1String("small")) {
    s.fileBytes = 4096;
    s.title = QStringLiteral("%1 x 4 KiB in %2 nested folders").arg(o.smallFiles).arg(o.folders);
    for (int i = 0; i < o.smallFiles; ++i) {
      // Item i lies (i mod folders) + 1 levels deep under small/: n1, n1/n2, ...
      QString dir = QStringLiteral("small");
      for (int level = 1; level <= i % o.folders + 1; ++level) dir += QStringLiteral("/n%1").arg(level);
      s.lines << dir + QStringLiteral("/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
    }
  } else if (name == QLatin1String("second")) {
    s.fileBytes = 100 * 1024;
    s.secondRun = true;
    s.title = QStringLiteral("second run over %1 x 100 KiB unchanged in %2 folders").arg(o.secondFiles).arg(o.secondFolders);
    for (int i = 0; i < o.secondFiles; ++i)
      s.lines << QStringLiteral("second/d%1/f%2.bin").arg(i % o.secondFolders, 3, 10, QLatin1Char('0')).arg(i, 5, 10, QLatin1Char('0'));
  } else if (name == QLatin1String("fill")) {
    s.fileBytes = 4096;
    s.title = QStringLiteral("%1 x 4 KiB into one folder").arg(o.fillFiles);
    for (int i = 0; i < o.fillFiles; ++i) s.lines << QStringLiteral("fill/f%1.bin").arg(i, 4, 10, QLatin1Char('0'));
  } else if (name == QLatin1String("mid")) {
    s.fileBytes = 1 << 20;
    s.title = QStringLiteral("100 x 1 MiB");
    for (int i = 0; i < 100; ++i) s.lines << QStringLiteral("mid/f%1.bin").arg(i, 3, 10, QLatin1Char('0'));
  } else if (name == QLatin1String("large")) {
    s.fileBytes = qint64(1) << 30;
    s.title = QStringLiteral("1 x 1 GiB");
    s.lines << QStringLiteral("large/f0.bin");
  } else {
    fail(QStringLiteral("unknown scenario ") + name);
  }
  for (const QString& line : s.lines) writeFile(work + u'/' + line, s.fileBytes);
  return s;
}

// ---- requests: the emulator's journal as a plan for the peers ---------------------------------

// "METHOD TARGET" of every request after the first `skip`, with what differs from run to run (an
// upload address's opaque part, an operation's id) left out.
QStringList requestSequence(const EmulatorProcess& emulator, qsizetype skip) {
  QStringList sequence;
  const QList<QByteArray> blocks = emulator.journalRequests();
  for (qsizetype i = skip; i < blocks.size(); ++i) {
    const QList<QByteArray> words = blocks.at(i).left(blocks.at(i).indexOf("\r\n")).split(' ');
    const QString method = QString::fromLatin1(words.value(0));
    QString target = QString::fromLatin1(words.value(1));
    if (target.startsWith(QLatin1String("/upload-target/")))
      target = QStringLiteral("/upload-target/*") + target.mid(target.indexOf(u'?'));
    else if (target.startsWith(QLatin1String("/v1/disk/operations/")))
      target = QStringLiteral("/v1/disk/operations/*");
    sequence << method + u' ' + target;
  }
  return sequence;
}

// The remote file a link or upload request names in its "path" query ("bench/a/f.bin"): what
// pairs an upload with its link when several files are in progress at once.
QString remoteFileOf(const QString& target) {
  QString remote = QUrl::fromPercentEncoding(target.section(QStringLiteral("path="), 1).section(u'&', 0, 0).toUtf8());
  if (remote.startsWith(QLatin1String("disk:"))) remote.remove(0, 5);
  while (remote.startsWith(u'/')) remote.remove(0, 1);
  return remote;
}

// The plan copy_run_curl reads (see there): an upload names the local file its query names.
QString planText(const QStringList& sequence) {
  QString plan;
  for (const QString& request : sequence) {
    const QString method = request.section(u' ', 0, 0), target = request.section(u' ', 1);
    if (target.startsWith(QLatin1String("/upload-target/"))) {
      const QString remote = remoteFileOf(target);
      plan += QStringLiteral("upload\t%1\t%2\t%3\n").arg(method, remote.mid(int(qstrlen(kDestination))), remote);
    } else if (target.startsWith(QLatin1String("/v1/disk/resources/upload?"))) {
      plan += QStringLiteral("link\t%1\t%2\t%3\n").arg(method, target, remoteFileOf(target));
    } else if (target.startsWith(QLatin1String("/v1/disk/operations/"))) {
      plan += QStringLiteral("operation\t%1\t\n").arg(method);
    } else {
      plan += QStringLiteral("api\t%1\t%2\n").arg(method, target);
    }
  }
  return plan;
}

QString shellQuote(const QString& s) { return u'\'' + QString(s).replace(u'\'', QStringLiteral("'\\''")) + u'\''; }

// The same plan as one curl process per request, as this benchmark's peer once was.
QString curlLoopScript(const QString& plan, const QString& api, const QString& ca, const QString& token) {
  QString s = QStringLiteral("set -u\nA=%1\nCA=%2\nAUTH=%3\nfail=0\ndeclare -A href\n")
                  .arg(shellQuote(api), shellQuote(ca), shellQuote(QStringLiteral("Authorization: OAuth ") + token));
  for (const QString& line : plan.split(u'\n', Qt::SkipEmptyParts)) {
    const QStringList f = line.split(u'\t');
    const QString kind = f.value(0), method = f.value(1), arg = f.value(2), file = shellQuote(f.value(3));
    if (kind == QLatin1String("api") && method == QLatin1String("PUT"))
      s += QStringLiteral("curl -s -o /dev/null -X PUT --data-binary '' --cacert \"$CA\" -H \"$AUTH\" \"$A\"%1\n")
               .arg(shellQuote(arg));
    else if (kind == QLatin1String("api"))
      s += QStringLiteral("curl -s -o /dev/null -X %1 --cacert \"$CA\" -H \"$AUTH\" \"$A\"%2\n").arg(method, shellQuote(arg));
    else if (kind == QLatin1String("link"))
      s += QStringLiteral("href[%2]=$(curl -s --cacert \"$CA\" -H \"$AUTH\" \"$A\"%1 | "
                          "sed -n 's/.*\"href\" *: *\"\\([^\"]*\\)\".*/\\1/p')\n")
               .arg(shellQuote(arg), file);
    else if (kind == QLatin1String("upload"))
      s += QStringLiteral("curl -s -f -o /dev/null -H 'Expect:' --cacert \"$CA\" -H \"$AUTH\" -T %1 \"${href[%2]}\" || "
                          "fail=$((fail+1))\n")
               .arg(shellQuote(arg), file);
  }
  s += QStringLiteral("echo \"failures $fail\"\n");
  return s;
}

// ---- one sample ------------------------------------------------------------------------------

struct Sample {
  bool ok = false;
  QString problem;
  double seconds = 0;  // the contender's clock (see the header)
  double wallSeconds = 0;
  double longestWaitMs = -1;  // the window's, for a program run with its window
  double longestWaitCpuMs = -1;  // how much of it the window's thread was on the CPU
  double longestWaitAt = -1;     // when it ended, seconds from Start
  long peakRssKiB = 0;
  long long readChars = -1;  // /proc/PID/io rchar and read_bytes as the contender ended
  long long readBytes = -1;
  qint64 requests = 0;
  qint64 connections = 0;
  qint64 resumed = 0;  // of the connections, those whose handshake resumed an earlier session
  std::map<QString, qint64> perKind;
  std::vector<UploadWatch::Upload> uploads;
  QString sameRequests;  // for replaying peers: whether the emulator saw the program's requests
};

qint64 counter(const QJsonObject& stats, const char* group, const QString& name) {
  return stats.value(QLatin1String(group)).toObject().value(name).toInteger();
}

// A fresh emulator, and in front of it, when latency is asked, the latency proxy for its API and
// upload ports (the upload addresses it hands out lead through the proxy).
struct Site {
  std::unique_ptr<Helper> proxy;
  std::unique_ptr<EmulatorProcess> emulator;
  QString api;  // the API address the contender uses
  QString token;
  QString refreshToken;
};

QString proxyPort(const QString& readyLine, int index) {
  // "ready 127.0.0.1:P->127.0.0.1:Q 127.0.0.1:P2->127.0.0.1:Q2"
  return readyLine.split(u' ').value(index + 1).section(u'-', 0, 0).section(u':', -1);
}

std::unique_ptr<Site> openSite(const Options& o, bool underServiceName) {
  auto site = std::make_unique<Site>();
  EmulatorOptions emulatorOptions;
  emulatorOptions.autoApprove = true;
  if (qEnvironmentVariableIsSet(kNamespaceMark))
    emulatorOptions.extraArguments << QStringLiteral("--tls-name") << QString::fromLatin1(kApiHostName);
  if (o.tls12) emulatorOptions.extraArguments << QStringLiteral("--tls-max") << QStringLiteral("1.2");
  QString apiPort;
  if (o.latency) {
    const int emulatorApi = freePort(), emulatorUpload = freePort();
    site->proxy = std::make_unique<Helper>();
    const QString ready = site->proxy->start(
        QStringLiteral(DISKFERRY_LATENCY_PROXY_PATH),
        {QStringLiteral("--rtt-ms"), QString::number(o.rttMs), QStringLiteral("--listen"),
         underServiceName ? QStringLiteral("127.0.0.1:443") : QStringLiteral("127.0.0.1:0"), QStringLiteral("--to"),
         QStringLiteral("127.0.0.1:%1").arg(emulatorApi), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
         QStringLiteral("--to"), QStringLiteral("127.0.0.1:%1").arg(emulatorUpload)});
    if (!ready.startsWith(QLatin1String("ready "))) fail(QStringLiteral("the latency proxy did not start"));
    apiPort = proxyPort(ready, 0);
    emulatorOptions.uploadPort = quint16(emulatorUpload);
    emulatorOptions.uploadAddress = QStringLiteral("https://127.0.0.1:") + proxyPort(ready, 1);
    emulatorOptions.extraArguments << QStringLiteral("--api-port") << QString::number(emulatorApi);
  } else if (underServiceName) {
    emulatorOptions.extraArguments << QStringLiteral("--api-port") << QStringLiteral("443");
  }
  site->emulator = std::make_unique<EmulatorProcess>(emulatorOptions);
  if (!site->emulator->isRunning()) fail(QStringLiteral("the emulator did not start"));
  const diskferry::test::TokenSet tokens = site->emulator->obtainTokens();
  site->token = tokens.accessToken;
  site->refreshToken = tokens.refreshToken;
  if (site->token.isEmpty()) fail(QStringLiteral("no token from the emulator"));
  for (const QString& fault : o.faults)
    if (!site->emulator->addFault(fault)) fail(QStringLiteral("the emulator refused the fault ") + fault);
  if (underServiceName)
    site->api = QStringLiteral("https://") + QString::fromLatin1(kApiHostName);
  else
    site->api = apiPort.isEmpty() ? site->emulator->apiBase() : QStringLiteral("https://127.0.0.1:") + apiPort;
  return site;
}

QString readText(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

void writeText(const QString& path, const QString& text) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write ") + path);
  f.write(text.toUtf8());
}

// "name value" pairs of a child's one-line report.
double reported(const QString& output, const QString& name) {
  const QStringList words = output.simplified().split(u' ');
  const qsizetype at = words.indexOf(name);
  return at >= 0 ? words.value(at + 1).toDouble() : -1;
}

class Bench {
 public:
  Bench(Options options, QString base) : m_o(std::move(options)), m_base(std::move(base)) {
    m_work = m_base + QStringLiteral("/work");
    QDir().mkpath(m_work);
  }

  void startDisplay() {
    if (!m_o.xvfb) return;
    m_xvfb = std::make_unique<Helper>();
    const QString number = m_xvfb->start(QStringLiteral("Xvfb"),
                                         {QStringLiteral("-displayfd"), QStringLiteral("3"), QStringLiteral("-screen"),
                                          QStringLiteral("0"), QStringLiteral("1280x1024x24"),
                                          QStringLiteral("-nolisten"), QStringLiteral("tcp")},
                                         3);
    if (number.isEmpty()) fail(QStringLiteral("Xvfb did not start"));
    m_display = u':' + number.trimmed();
  }

  QString displayText() const {
    return m_o.xvfb ? QStringLiteral("shown on Xvfb (display %1)").arg(m_display)
                    : QStringLiteral("shown on the offscreen platform");
  }

  void runScenario(const Scenario& s);

 private:
  Sample runOne(const Scenario& s, const Contender& c, int sample);
  QString firstProgram() const {
    for (const Contender& c : m_o.contenders)
      if (isProgram(c)) return c.name;
    return {};
  }
  int samplesOf(const Contender& c) const {
    const auto own = m_o.samplesOf.find(c.name);
    return own == m_o.samplesOf.end() ? m_o.samples : own->second;
  }
  void startContender(Child& child, const Scenario& s, const Contender& c, const Site& site, const QString& dir);
  void summarize(const Scenario& s, const std::map<QString, std::vector<Sample>>& samples);

  Options m_o;
  QString m_base, m_work;
  std::unique_ptr<Helper> m_xvfb;
  QString m_display;
  QStringList m_plan;  // the program's requests in this scenario's first sample
  // program-one-by-one's requests in its first sample: each line's reads asked only in its turn
  QStringList m_oneByOne;
};

void Bench::startContender(Child& child, const Scenario& s, const Contender& c, const Site& site,
                           const QString& dir) {
  const QString out = dir + QStringLiteral("/out.txt"), err = dir + QStringLiteral("/err.txt");
  const EmulatorProcess& emu = *site.emulator;
  bool started = false;
  switch (c.kind) {
    case Kind::Window:
    case Kind::WindowHidden:
    case Kind::Command: {
      writeText(m_work + QStringLiteral("/list.txt"), s.lines.join(u'\n') + u'\n');
      // The emulator's own settings, with the API through the proxy and any settings asked for,
      // where the program looks for them under XDG_CONFIG_HOME.
      const QString config = dir + QStringLiteral("/config/diskferry");
      QDir().mkpath(config);
      const QString settingsFile = config + QStringLiteral("/diskferry.ini");
      QFile::copy(emu.settingsFile(), settingsFile);
      {
        QSettings ini(settingsFile, QSettings::IniFormat);
        ini.setValue(QStringLiteral("disk/api_base"), site.api);
        // A command has no window to be signed in through: it gets the token as a preset.
        if (c.kind == Kind::Command) ini.setValue(QStringLiteral("oauth/access_token"), site.token);
        for (const QString& setting : m_o.programSettings + c.settings)
          ini.setValue(setting.section(u'=', 0, 0), setting.section(u'=', 1));
      }
      std::map<QString, QString> env{{QStringLiteral("XDG_CONFIG_HOME"), dir + QStringLiteral("/config")},
                                     {QStringLiteral("XDG_CACHE_HOME"), dir + QStringLiteral("/cache")}};
      if (c.kind == Kind::Command) {
        QString command = m_o.programCommands.value(c.command);
        command.replace(QStringLiteral("{destination}"), QString::fromLatin1(kDestination))
            .replace(QStringLiteral("{list}"), m_work + QStringLiteral("/list.txt"));
        started = child.start(QStringLiteral("sh"), {QStringLiteral("-c"), command}, m_work, env, out, err);
        break;
      }
      if (m_o.xvfb) {
        env[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("xcb");
        env[QStringLiteral("DISPLAY")] = m_display;
      } else {
        env[QStringLiteral("QT_QPA_PLATFORM")] = QStringLiteral("offscreen");
      }
      QStringList args{QStringLiteral("--settings"), settingsFile, QStringLiteral("--token"), site.token,
                       QStringLiteral("--destination"), QString::fromLatin1(kDestination)};
      if (c.kind == Kind::WindowHidden) args << QStringLiteral("--hidden");
      started = child.start(QStringLiteral(DISKFERRY_BENCH_WINDOW_PATH), args, m_work, env, out, err);
      break;
    }
    case Kind::CurlKept:
    case Kind::CurlLanes: {
      const QString planFile = dir + QStringLiteral("/plan.txt");
      writeText(planFile, planText(m_plan));
      QStringList args{QStringLiteral("--plan"), planFile, QStringLiteral("--api"), site.api, QStringLiteral("--ca"),
                       emu.caFile(), QStringLiteral("--token"), site.token};
      if (c.kind == Kind::CurlLanes) args << QStringLiteral("--lanes") << QString::number(c.lanes);
      started = child.start(QStringLiteral(DISKFERRY_BENCH_CURL_PATH), args, m_work, {}, out, err);
      break;
    }
    case Kind::CurlLoop: {
      const QString script = dir + QStringLiteral("/loop.sh");
      writeText(script, curlLoopScript(planText(m_plan), site.api, emu.caFile(), site.token));
      started = child.start(QStringLiteral("bash"), {script}, m_work, {}, out, err);
      break;
    }
    case Kind::Rclone: {
      const QString home = dir + QStringLiteral("/home");
      QDir().mkpath(home);
      const QString config = dir + QStringLiteral("/rclone.conf");
      const EmulatorOptions& eo = emu.options();
      writeText(config, QStringLiteral("[emu]\ntype = yandex\nclient_id = %1\nclient_secret = %2\n"
                                       "auth_url = %3/authorize\ntoken_url = %3/token\n"
                                       "token = {\"access_token\":\"%4\",\"token_type\":\"bearer\","
                                       "\"refresh_token\":\"%5\",\"expiry\":\"2099-01-01T00:00:00Z\"}\n")
                            .arg(eo.clientId, eo.clientSecret, site.api, site.token, site.refreshToken));
      const QString root = s.lines.first().section(u'/', 0, 0);
      const std::map<QString, QString> env{{QStringLiteral("HOME"), home},
                                           {QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/.config")},
                                           {QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/.cache")},
                                           {QStringLiteral("SSL_CERT_FILE"), emu.caFile()}};
      started = child.start(QStringLiteral("rclone"),
                            {QStringLiteral("--config"), config, QStringLiteral("copy"), m_work + u'/' + root,
                             QStringLiteral("emu:") + QString::fromLatin1(kDestination) + root},
                            m_work, env, out, err);
      break;
    }
  }
  if (!started) fail(QStringLiteral("cannot start the contender ") + c.name);
}

Sample Bench::runOne(const Scenario& s, const Contender& c, int sample) {
  Sample result;
  const QString dir = QStringLiteral("%1/runs/%2-%3-%4").arg(m_base, s.name, c.name).arg(sample);
  QDir(dir).removeRecursively();
  QDir().mkpath(dir);
  const std::unique_ptr<Site> site = openSite(m_o, c.kind == Kind::Rclone);
  EmulatorProcess& emu = *site->emulator;
  if (g_interrupted) return result;
  if (s.secondRun) {
    // The first run, untimed, leaves the tree on the disk as the contender itself puts it there.
    Child first;
    startContender(first, s, c, *site, dir);
    const ChildEnd firstEnd = first.wait(std::chrono::seconds(m_o.timeoutSeconds));
    if (firstEnd.exitCode != 0) {
      result.problem = QStringLiteral("the first run ended with %1").arg(firstEnd.exitCode);
      return result;
    }
  }

  const QJsonObject before = emu.stats();
  const qsizetype journaled = emu.journalRequests().size();
  UploadWatch watch;
  if (!watch.start(emu.logFile())) fail(QStringLiteral("cannot follow the emulator's log"));
  Child child;
  startContender(child, s, c, *site, dir);
  if (c.kind != Kind::CurlLoop) watch.watchProcess(child.pid());
  const ChildEnd end = child.wait(std::chrono::seconds(m_o.timeoutSeconds));
  result.uploads = watch.stop();
  const QJsonObject after = emu.stats();

  result.wallSeconds = end.wallSeconds;
  result.peakRssKiB = end.peakRssKiB;
  result.readChars = end.readChars;
  result.readBytes = end.readBytes;
  const QString output = readText(dir + QStringLiteral("/out.txt"));
  const bool ownClock = c.kind == Kind::Window || c.kind == Kind::WindowHidden || c.kind == Kind::CurlKept ||
                        c.kind == Kind::CurlLanes;
  result.seconds = ownClock ? reported(output, QStringLiteral("seconds")) : end.wallSeconds;
  if (c.kind == Kind::Window || c.kind == Kind::WindowHidden) {
    result.longestWaitMs = reported(output, QStringLiteral("longest_wait_ms"));
    result.longestWaitCpuMs = reported(output, QStringLiteral("longest_wait_cpu_ms"));
    result.longestWaitAt = reported(output, QStringLiteral("longest_wait_at_s"));
  }

  for (const QString& kind : after.value(QLatin1String("requests")).toObject().keys()) {
    if (kind == QLatin1String("control")) continue;
    const qint64 n = counter(after, "requests", kind) - counter(before, "requests", kind);
    if (n > 0) result.perKind[kind] = n;
    result.requests += n;
  }
  for (const QString& group : {QStringLiteral("api"), QStringLiteral("upload")}) {
    result.connections += counter(after, "tls_handshakes", group) - counter(before, "tls_handshakes", group);
    result.resumed += counter(after, "tls_resumed", group) - counter(before, "tls_resumed", group);
  }

  const QStringList sequence = requestSequence(emu, journaled);
  if (isProgram(c) && m_plan.isEmpty()) m_plan = sequence;
  if (c.name == QLatin1String("program-one-by-one") && m_oneByOne.isEmpty()) m_oneByOne = sequence;
  if (c.kind == Kind::CurlKept || c.kind == Kind::CurlLoop || isProgram(c)) {
    // Side by side, the requests of a run come in an order of their own each time.
    QStringList sorted = sequence;
    QStringList plan = m_plan;
    sorted.sort();
    plan.sort();
    result.sameRequests = sequence == m_plan ? QStringLiteral("same requests as the program's first run")
                          : sorted == plan   ? QStringLiteral("same requests as the program's first run, in another order")
                                             : QStringLiteral("OTHER requests than the program's first run");
  }
  // The window reading ahead asks what each line asks in its turn, only sooner: the same requests,
  // and the folders created and the files sent in the same order.
  if (c.name == QLatin1String("program") && !m_oneByOne.isEmpty()) {
    const auto writes = [](const QStringList& requests) {
      QStringList kept;
      for (const QString& request : requests)
        if (request.startsWith(QLatin1String("PUT "))) kept << request;
      return kept;
    };
    QStringList sorted = sequence;
    QStringList oneByOne = m_oneByOne;
    sorted.sort();
    oneByOne.sort();
    result.sameRequests += QStringLiteral("; ") + (sorted == oneByOne && writes(sequence) == writes(m_oneByOne)
                                                       ? QStringLiteral("per line the requests of program-one-by-one")
                                                       : QStringLiteral("OTHER requests than program-one-by-one"));
  }

  // Whether the run did its job: every file landed with its bytes' size.
  int landed = 0;
  for (const QString& line : s.lines)
    if (QFileInfo(emu.localPath(QString::fromLatin1(kDestination) + line)).size() == s.fileBytes) ++landed;
  if (end.timedOut)
    result.problem = QStringLiteral("timed out after %1 s").arg(m_o.timeoutSeconds);
  else if (end.exitCode != 0)
    result.problem = QStringLiteral("exit code %1: %2").arg(end.exitCode).arg(readText(dir + QStringLiteral("/err.txt")).left(400));
  else if (landed != s.lines.size())
    result.problem = QStringLiteral("%1 of %2 files landed").arg(landed).arg(s.lines.size());
  else if (result.seconds <= 0)
    result.problem = QStringLiteral("no time reported: ") + output.left(200);
  result.ok = result.problem.isEmpty();
  return result;
}

QString mib(long kib) { return QString::number(kib / 1024.0, 'f', 1); }

void Bench::runScenario(const Scenario& s) {
  m_plan.clear();
  m_oneByOne.clear();
  say(QStringLiteral("\n== %1 (%2) ==").arg(s.title, s.name));
  say(QStringLiteral("   before: %1").arg(machineLoad()));
  std::map<QString, std::vector<Sample>> samples;
  const qsizetype n = m_o.contenders.size();
  // The program goes first in the first sample: its requests are the plan the peers replay.
  QList<Contender> order = m_o.contenders;
  std::stable_partition(order.begin(), order.end(), [](const Contender& c) { return isProgram(c); });
  // The run one line after the other goes first: the program's run reading ahead is held to its requests.
  std::stable_partition(order.begin(), order.end(),
                        [](const Contender& c) { return c.name == QLatin1String("program-one-by-one"); });
  const bool replaying = std::any_of(order.begin(), order.end(), [](const Contender& c) {
    return c.kind == Kind::CurlKept || c.kind == Kind::CurlLanes || c.kind == Kind::CurlLoop;
  });
  if (replaying && !isProgram(order.first())) {
    say(QStringLiteral("   (a program run, not counted, to learn the requests the peers replay)"));
    (void)runOne(s, Contender{QStringLiteral("program"), Kind::Window}, 0);
    if (g_interrupted) throw Interrupted{};
  }
  int rounds = 0;
  for (const Contender& c : order) rounds = std::max(rounds, samplesOf(c));
  for (int sample = 0; sample < rounds; ++sample) {
    for (qsizetype k = 0; k < n; ++k) {
      const Contender& c = order.at((k + sample) % n);
      if (sample >= samplesOf(c)) continue;
      const Sample r = runOne(s, c, sample);
      if (g_interrupted) throw Interrupted{};
      QString line = QStringLiteral("   sample %1  %2  %3 s (process %4 s)  %5 requests  %6 new TLS connections "
                                    "(%7 resumed)  peak RSS %8")
                         .arg(sample + 1)
                         .arg(c.name, -16)
                         .arg(r.seconds, 8, 'f', 3)
                         .arg(r.wallSeconds, 0, 'f', 3)
                         .arg(r.requests)
                         .arg(r.connections)
                         .arg(r.resumed)
                         .arg(c.kind == Kind::CurlLoop ? QStringLiteral("-") : mib(r.peakRssKiB) + QStringLiteral(" MiB"));
      if (r.longestWaitMs >= 0)
        line += QStringLiteral("  input waited at most %1 ms (ending %2 s after Start, %3 ms of it on the CPU)")
                    .arg(r.longestWaitMs, 0, 'f', 1)
                    .arg(r.longestWaitAt, 0, 'f', 3)
                    .arg(r.longestWaitCpuMs, 0, 'f', 1);
      if (s.secondRun && r.readChars >= 0)
        line += QStringLiteral("  read %1 MiB (from storage %2 MiB) of the tree's %3 MiB")
                    .arg(r.readChars / 1048576.0, 0, 'f', 1)
                    .arg(r.readBytes / 1048576.0, 0, 'f', 1)
                    .arg(s.bytes() / 1048576.0, 0, 'f', 1);
      if (!r.sameRequests.isEmpty()) line += QStringLiteral("  [") + r.sameRequests + u']';
      if (!r.ok) line += QStringLiteral("  FAILED: ") + r.problem;
      say(line);
      samples[c.name].push_back(r);
    }
  }
  say(QStringLiteral("   after: %1").arg(machineLoad()));
  summarize(s, samples);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Seconds per file between uploads [from, to) of a run's answered uploads.
double perFile(const std::vector<UploadWatch::Upload>& uploads, size_t from, size_t to) {
  return std::chrono::duration<double>(uploads[to - 1].at - uploads[from].at).count() / double(to - 1 - from);
}

// Time per file of the last 200 uploads over the first 200.
double fillingRatio(const std::vector<UploadWatch::Upload>& uploads) {
  return perFile(uploads, uploads.size() - 200, uploads.size()) / perFile(uploads, 0, 200);
}

// The last upload seen while the contender still ran (its memory could be read), 0 when none.
size_t lastMeasured(const std::vector<UploadWatch::Upload>& uploads) {
  for (size_t i = uploads.size(); i > 0; --i)
    if (uploads[i - 1].rssKiB > 0) return i - 1;
  return 0;
}

void Bench::summarize(const Scenario& s, const std::map<QString, std::vector<Sample>>& samples) {
  const qsizetype files = s.lines.size();
  const double rtt = m_o.latency ? m_o.rttMs / 1000.0 : 0;
  say(QStringLiteral("\n   %1; min and median of the contender's clock over its samples; the other figures "
                     "from its fastest sample")
          .arg(s.title));
  say(QStringLiteral("   %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
          .arg(QStringLiteral("contender"), -16)
          .arg(QStringLiteral("n"), 2)
          .arg(QStringLiteral("min s"), 9)
          .arg(QStringLiteral("median s"), 9)
          .arg(QStringLiteral("files/s"), 9)
          .arg(QStringLiteral("MB/s"), 8)
          .arg(QStringLiteral("req/file"), 9)
          .arg(QStringLiteral("conn/file"), 9)
          .arg(QStringLiteral("resumed/file"), 12)
          .arg(m_o.latency ? QStringLiteral("RT/file") : QStringLiteral(""), m_o.latency ? 8 : 0)
          .arg(QStringLiteral("peak RSS MiB"), 13));
  std::map<QString, double> rate;
  std::map<QString, double> bestSeconds;
  std::map<QString, const Sample*> fastest;
  for (const Contender& c : m_o.contenders) {
    const auto it = samples.find(c.name);
    if (it == samples.end()) continue;
    std::vector<double> times;
    const Sample* best = nullptr;
    for (const Sample& r : it->second)
      if (r.ok) {
        times.push_back(r.seconds);
        if (!best || r.seconds < best->seconds) best = &r;
      }
    if (!best) {
      say(QStringLiteral("   %1 every sample failed").arg(c.name, -16));
      continue;
    }
    fastest[c.name] = best;
    bestSeconds[c.name] = best->seconds;
    rate[c.name] = files / best->seconds;
    const double requestsPerFile = double(best->requests) / files, connectionsPerFile = double(best->connections) / files;
    const double resumedPerFile = double(best->resumed) / files;
    // A request on a kept connection costs one round trip, a new connection two more (TCP's set-up
    // and TLS 1.3's handshake, resumed or not); TLS 1.2's full handshake takes one more than its
    // resumed one. What runs side by side still counts once per request here.
    const double handshakeTrips = 2 * connectionsPerFile + (m_o.tls12 ? connectionsPerFile - resumedPerFile : 0);
    const QString roundTrips = m_o.latency ? QString::number(requestsPerFile + handshakeTrips, 'f', 2) : QString();
    say(QStringLiteral("   %1 %2 %3 %4 %5 %6 %7 %8 %9 %10 %11")
            .arg(c.name, -16)
            .arg(qulonglong(times.size()), 2)
            .arg(best->seconds, 9, 'f', 3)
            .arg(median(times), 9, 'f', 3)
            .arg(files / best->seconds, 9, 'f', 1)
            .arg(s.bytes() / 1e6 / best->seconds, 8, 'f', 1)
            .arg(requestsPerFile, 9, 'f', 2)
            .arg(connectionsPerFile, 9, 'f', 3)
            .arg(resumedPerFile, 12, 'f', 3)
            .arg(roundTrips, m_o.latency ? 8 : 0)
            .arg(c.kind == Kind::CurlLoop ? QStringLiteral("-") : mib(best->peakRssKiB), 13));
  }
  // Where the requests went, per kind, and the time per file as the run went on.
  for (const auto& [name, best] : fastest) {
    QStringList kinds;
    for (const auto& [kind, n] : best->perKind) kinds << QStringLiteral("%1 %2").arg(kind).arg(double(n) / files, 0, 'f', 2);
    QString line = QStringLiteral("   %1 requests per file: %2").arg(name, -16).arg(kinds.join(QStringLiteral(", ")));
    if (rtt > 0) line += QStringLiteral("; time per file %1 round trips").arg(best->seconds / files / rtt, 0, 'f', 2);
    say(line);
  }
  if (files >= 400) {
    say(QStringLiteral("   per file as the destination fills (between uploads answered), and resident memory:"));
    for (const auto& [name, best] : fastest) {
      const auto& u = best->uploads;
      if (u.size() < 400) continue;
      QString line = QStringLiteral("   %1 first 200: %2 ms/file, last 200: %3 ms/file (x%4)")
                         .arg(name, -16)
                         .arg(perFile(u, 0, 200) * 1000, 0, 'f', 2)
                         .arg(perFile(u, u.size() - 200, u.size()) * 1000, 0, 'f', 2)
                         .arg(fillingRatio(u), 0, 'f', 2);
      if (const size_t last = lastMeasured(u); u[199].rssKiB > 0 && last > 199)
        line += QStringLiteral("; RSS at upload 200: %1 MiB, at upload %2: %3 MiB")
                    .arg(mib(u[199].rssKiB))
                    .arg(last + 1)
                    .arg(mib(u[last].rssKiB));
      say(line);
    }
  }

  // The goals, for the program (its first contender in the list) beside its peers.
  const auto program = std::find_if(fastest.begin(), fastest.end(), [this](const auto& entry) {
    const auto c = contenderNamed(entry.first);
    return c && isProgram(*c) && entry.first == firstProgram();
  });
  if (program == fastest.end()) return;
  const QString& p = program->first;
  say(QStringLiteral("   goals:"));
  if (rate.contains(QStringLiteral("curl-kept")))
    say(QStringLiteral("     %1 / curl-kept files/s: %2 (goal >= 0.5)")
            .arg(p)
            .arg(rate[p] / rate[QStringLiteral("curl-kept")], 0, 'f', 2));
  const auto& u = program->second->uploads;
  if (u.size() >= 400) {
    // The emulator's own work per request grows with the folder too (a listing reads every entry);
    // curl-kept, making the same requests, shows how much of the growth is the emulator's.
    const auto peer = fastest.find(QStringLiteral("curl-kept"));
    const QString baseline = peer != fastest.end() && peer->second->uploads.size() >= 400
                                 ? QStringLiteral("; curl-kept on the same requests: %1")
                                       .arg(fillingRatio(peer->second->uploads), 0, 'f', 2)
                                 : QString();
    say(QStringLiteral("     %1 last 200 / first 200 per file: %2 (goal <= 1.2%3)")
            .arg(p)
            .arg(fillingRatio(u), 0, 'f', 2)
            .arg(baseline));
    if (const size_t last = lastMeasured(u); u[199].rssKiB > 0 && last > 199)
      say(QStringLiteral("     %1 RSS from upload 200 to upload %2: %3 MiB -> %4 MiB (goal: flat)")
              .arg(p)
              .arg(last + 1)
              .arg(mib(u[199].rssKiB), mib(u[last].rssKiB)));
  }
  // The time goals are the fast settings' (program-fast, when it ran).
  const QString fast = bestSeconds.count(QStringLiteral("program-fast")) ? QStringLiteral("program-fast") : p;
  for (const auto& [name, seconds] : bestSeconds) {
    if (name.startsWith(QLatin1String("curl-parallel")))
      say(QStringLiteral("     %1 / %2 time: %3 (goal with trust_ensured_folders and parallel=4: <= 1)")
              .arg(fast, name)
              .arg(bestSeconds[fast] / seconds, 0, 'f', 2));
    if (name == QLatin1String("rclone"))
      say(QStringLiteral("     %1 / rclone time: %2 (goal with trust_ensured_folders and parallel=4: <= 0.5)")
              .arg(fast)
              .arg(bestSeconds[fast] / seconds, 0, 'f', 2));
  }
}

// rclone sends its API requests to the service's host name on port 443: inside a private mount and
// network namespace, that name is the loopback address through a hosts file of its own, and port
// 443 is free, while nothing of the machine changes. The benchmark starts itself again inside one.
void enterNamespace(char** argv) {
  if (qEnvironmentVariableIsSet(kNamespaceMark)) return;
  if (runQuietly(QStringLiteral("unshare"), {QStringLiteral("--mount"), QStringLiteral("--net"), QStringLiteral("true")}) != 0)
    fail(QStringLiteral("rclone needs a private mount and network namespace (unshare --mount --net, as root); "
                        "leave it out with --contenders"));
  setenv(kNamespaceMark, "1", 1);
  std::vector<char*> args{const_cast<char*>("unshare"), const_cast<char*>("--mount"), const_cast<char*>("--net")};
  for (char** a = argv; *a; ++a) args.push_back(*a);
  args.push_back(nullptr);
  execvp("unshare", args.data());
  fail(QStringLiteral("cannot run unshare"));
}

// Inside the namespace: the loopback interface up and the hosts file, kept in folder, over /etc/hosts.
void setUpNamespace(const QString& folder) {
  const QString hosts = folder + QStringLiteral("/hosts");
  writeText(hosts, QStringLiteral("127.0.0.1 localhost\n::1 localhost\n127.0.0.1 %1\n").arg(QLatin1String(kApiHostName)));
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      runQuietly(QStringLiteral("ip"), {QStringLiteral("link"), QStringLiteral("set"), QStringLiteral("lo"),
                                        QStringLiteral("up")}) != 0 ||
      mount(hosts.toLocal8Bit().constData(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0)
    fail(QStringLiteral("cannot set up the private namespace"));
}

// Everything the benchmark starts is owned here, so that a failure or an interruption, ending this
// function, stops it all.
int runBench(QCoreApplication& app, char** argv) {
  const Options options = parse(app.arguments());
  const bool rclone = std::any_of(options.contenders.begin(), options.contenders.end(),
                                  [](const Contender& c) { return c.kind == Kind::Rclone; });
  if (rclone) enterNamespace(argv);
  if (qEnvironmentVariableIsEmpty("DISKFERRY_EMULATOR")) qputenv("DISKFERRY_EMULATOR", DISKFERRY_EMULATOR_PATH);

  std::optional<QTemporaryDir> temporary;
  QString base = options.keep;
  if (base.isEmpty()) {
    temporary.emplace();
    base = temporary->path();
  }
  QDir().mkpath(base);
  base = QDir(base).absolutePath();
  const bool inNamespace = qEnvironmentVariableIsSet(kNamespaceMark);
  if (inNamespace) setUpNamespace(base);
  // So the folder holding the hosts file can go.
  const std::shared_ptr<void> unmount(nullptr, [inNamespace](void*) {
    if (inNamespace) umount2("/etc/hosts", MNT_DETACH);
  });
  Bench bench(options, base);
  bench.startDisplay();

  QStringList names;
  for (const Contender& c : options.contenders) names << c.name;
  say(QStringLiteral("copy_run_bench: %1, %2, %3")
          .arg(options.latency ? QStringLiteral("%1 ms round trip through the latency proxy").arg(options.rttMs)
                               : QStringLiteral("loopback"),
               options.tls12 ? QStringLiteral("the emulator speaking TLS 1.2 only") : QStringLiteral("TLS 1.3"),
               machineLoad()));
  for (const QString& fault : options.faults) say(QStringLiteral("fault rule on every emulator: ") + fault);
  say(QStringLiteral("contenders: %1; %2 samples each unless --samples NAME=N says otherwise, the order rotating "
                     "from sample to sample, each on a fresh emulator")
          .arg(names.join(QStringLiteral(", ")))
          .arg(options.samples));
  say(QStringLiteral("program: the window's copy run, %1, clock from Start to the run's end%2")
          .arg(bench.displayText(),
               options.programSettings.isEmpty() ? QString()
                                                 : QStringLiteral(", settings ") + options.programSettings.join(u' ')));
  say(QStringLiteral("curl-kept: libcurl in one process replaying the program's requests, one easy handle (one kept "
                     "connection) per host; curl-parallelN: libcurl's multi interface, N files at a time, link and "
                     "upload only (the folders made before its clock); both build the program's trust store inside "
                     "their clock; curl-loop: one curl process per request of the same sequence; rclone: its default "
                     "copy; the last two timed as processes"));
  std::signal(SIGINT, &onSignal);
  std::signal(SIGTERM, &onSignal);
  for (const QString& name : options.scenarios)
    bench.runScenario(makeScenario(name, options, base + QStringLiteral("/work")));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  try {
    return runBench(app, argv);
  } catch (const Interrupted&) {
    say(QStringLiteral("interrupted"));
    return 130;
  } catch (const Failure& failure) {
    std::fprintf(stderr, "copy_run_bench: %s\n", qPrintable(failure.why));
    return 1;
  }
}
