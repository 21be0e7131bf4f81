// Uploads a list of files with the program's copy run (window offscreen) and with a shell loop of
// curl commands that makes the same requests: a listing per level, a creation where the listing
// fails, the upload link and the PUT. Prints files/s, MB/s, their ratios and peak memory.
//
//   copy_run_bench [--small N] [--folders N] [--small-bytes N] [--large N] [--large-mib N]
//                  [--emulator PATH] [--keep DIR]

#include <sys/resource.h>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "app/main_window.h"
#include "config/settings.h"
#include "copy/copy_progress.h"
#include "disk/disk_requests.h"

namespace {

using diskferry::Settings;
using diskferry::TfrmYaDisk;

struct Options {
  int small = 1000;
  int folders = 10;
  qint64 smallBytes = 4096;
  int large = 20;
  qint64 largeMiB = 50;
  QString emulator = QStringLiteral(DISKFERRY_EMULATOR_PATH);
  QString keep;
};

[[noreturn]] void fail(const QString& why) {
  std::fprintf(stderr, "copy_run_bench: %s\n", qPrintable(why));
  std::exit(1);
}

Options parse(const QStringList& args) {
  Options o;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (i + 1 >= args.size()) fail(QStringLiteral("missing value after ") + a);
    const QString v = args.at(++i);
    if (a == QLatin1String("--small"))
      o.small = v.toInt();
    else if (a == QLatin1String("--folders"))
      o.folders = std::max(1, v.toInt());
    else if (a == QLatin1String("--small-bytes"))
      o.smallBytes = v.toLongLong();
    else if (a == QLatin1String("--large"))
      o.large = v.toInt();
    else if (a == QLatin1String("--large-mib"))
      o.largeMiB = v.toLongLong();
    else if (a == QLatin1String("--emulator"))
      o.emulator = v;
    else if (a == QLatin1String("--keep"))
      o.keep = v;
    else
      fail(QStringLiteral("unknown option ") + a);
  }
  return o;
}

QString run(const QString& program, const QStringList& args, int* exitCode = nullptr) {
  QProcess p;
  p.start(program, args);
  if (!p.waitForFinished(-1)) fail(program + QStringLiteral(" did not run"));
  if (exitCode) *exitCode = p.exitCode();
  return QString::fromUtf8(p.readAllStandardOutput());
}

struct Emulator {
  QProcess process;
  QString api;
  QString ca;
  Settings settings;
  QString token;

  void start(const QString& program, const QString& dir) {
    const QString settingsFile = dir + QStringLiteral("/settings.ini");
    process.setStandardErrorFile(dir + QStringLiteral("/emulator.log"));  // one line per request
    process.start(program, {QStringLiteral("--root"), dir + QStringLiteral("/remote"), QStringLiteral("--auto-approve"),
                            QStringLiteral("--write-settings"), settingsFile});
    if (!process.waitForStarted()) fail(QStringLiteral("cannot start ") + program);
    while (!process.canReadLine())
      if (!process.waitForReadyRead(30000)) fail(QStringLiteral("the emulator printed no ready line"));
    const QString ready = QString::fromUtf8(process.readLine()).trimmed();
    for (const QString& field : ready.split(u' ')) {
      if (field.startsWith(QLatin1String("api="))) api = field.mid(4);
      if (field.startsWith(QLatin1String("ca="))) ca = field.mid(3);
    }
    settings = Settings::load(settingsFile);
    signIn();
  }

  // The authorization-code grant with curl: the consent is approved at once.
  void signIn() {
    const QString location =
        run(QStringLiteral("curl"),
            {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
             QStringLiteral("%{redirect_url}"), QStringLiteral("--cacert"), ca,
             api + QStringLiteral("/authorize?response_type=code&client_id=") + settings.clientId});
    const qsizetype at = location.indexOf(QLatin1String("code="));
    if (at < 0) fail(QStringLiteral("no code in ") + location);
    const QString code = location.mid(at + 5).section(u'&', 0, 0);
    const QString answer = run(QStringLiteral("curl"),
                               {QStringLiteral("-s"), QStringLiteral("--cacert"), ca, QStringLiteral("-d"),
                                QStringLiteral("grant_type=authorization_code&code=%1&client_id=%2&client_secret=%3")
                                    .arg(code, settings.clientId, settings.clientSecret),
                                api + QStringLiteral("/token")});
    const qsizetype key = answer.indexOf(QLatin1String("\"access_token\":\""));
    if (key < 0) fail(QStringLiteral("no token in ") + answer);
    token = answer.mid(key + 16).section(u'"', 0, 0);
  }

  QString stats() const {
    return run(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("--cacert"), ca, api + QStringLiteral("/_emulator/stats")});
  }

  ~Emulator() {
    process.terminate();
    process.waitForFinished(10000);
  }
};

// One counter of the emulator's statistics, e.g. ("requests", "list").
qint64 counter(const QString& stats, const QString& group, const QString& name) {
  const qsizetype g = stats.indexOf(u'"' + group + QStringLiteral("\":{"));
  const qsizetype n = stats.indexOf(u'"' + name + QStringLiteral("\":"), g);
  if (g < 0 || n < 0) return -1;
  return stats.mid(n + name.size() + 3).section(u',', 0, 0).section(u'}', 0, 0).toLongLong();
}

QString requestCounts(const QString& before, const QString& after) {
  QStringList parts;
  for (const char* kind : {"list", "create_folder", "upload_link", "upload"}) {
    const QString k = QLatin1String(kind);
    parts << QStringLiteral("%1 %2").arg(k).arg(counter(after, QStringLiteral("requests"), k) -
                                                counter(before, QStringLiteral("requests"), k));
  }
  for (const char* port : {"api", "upload"}) {
    const QString p = QLatin1String(port);
    parts << QStringLiteral("TLS %1 %2")
                 .arg(p)
                 .arg(counter(after, QStringLiteral("tls_handshakes"), p) -
                      counter(before, QStringLiteral("tls_handshakes"), p));
  }
  return parts.join(QStringLiteral(", "));
}

void writeFile(const QString& path, qint64 size) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) fail(QStringLiteral("cannot write ") + path);
  QByteArray block(1 << 20, Qt::Uninitialized);
  for (qint64 left = size; left > 0;) {
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(block.data()), block.size() / 4);
    const qint64 n = std::min<qint64>(left, block.size());
    f.write(block.constData(), n);
    left -= n;
  }
}

QString shellQuote(const QString& s) { return u'\'' + QString(s).replace(u'\'', QStringLiteral("'\\''")) + u'\''; }

// The same requests as the run, one curl process each, for every line under the destination.
QString curlScript(const Emulator& emu, const QString& destination, const QStringList& lines) {
  QString s = QStringLiteral("set -u\nA=%1\nCA=%2\nAUTH=%3\nfail=0\n")
                  .arg(shellQuote(emu.api), shellQuote(emu.ca),
                       shellQuote(QStringLiteral("Authorization: OAuth ") + emu.token));
  s += QStringLiteral(
      "level() {\n"
      "  code=$(curl -s -o /dev/null -w '%{http_code}' --cacert \"$CA\" -H \"$AUTH\" "
      "\"$A/v1/disk/resources?path=$1\")\n"
      "  [ \"$code\" = 200 ] || curl -s -o /dev/null -X PUT --data-binary '' --cacert \"$CA\" -H \"$AUTH\" "
      "\"$A/v1/disk/resources/?path=$2\"\n"
      "}\n"
      "put() {\n"
      "  href=$(curl -s --cacert \"$CA\" -H \"$AUTH\" \"$A/v1/disk/resources/upload?path=$1&overwrite=true\" "
      "| sed -n 's/.*\"href\" *: *\"\\([^\"]*\\)\".*/\\1/p')\n"
      "  curl -s -f -o /dev/null -H 'Expect:' --cacert \"$CA\" -H \"$AUTH\" -T \"$2\" \"$href\" || fail=$((fail+1))\n"
      "}\n");
  for (const QString& line : lines) {
    const QString directory = line.section(u'/', 0, -2);
    QString levelPath = destination.chopped(1);
    s += QStringLiteral("level %1 %1\n").arg(shellQuote(diskferry::encodePath(levelPath)));
    for (const QString& part : directory.split(u'/')) {
      levelPath += u'/' + part;
      s += QStringLiteral("level %1 %1\n").arg(shellQuote(diskferry::encodePath(levelPath)));
    }
    s += QStringLiteral("put %1 %2\n").arg(shellQuote(diskferry::encodePath(destination + line)), shellQuote(line));
  }
  s += QStringLiteral("exit $fail\n");
  return s;
}

struct Figures {
  double seconds = 0;
  int failed = 0;
  QString requests;
};

Figures runProgram(Emulator& emu, const QString& destination, const QStringList& lines) {
  QFile list(QStringLiteral("list.txt"));
  if (!list.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write list.txt"));
  list.write(lines.join(u'\n').toUtf8());
  list.close();

  TfrmYaDisk window(emu.settings);
  window.Token = emu.token;
  window.Edit2->setText(destination);
  const QString before = emu.stats();
  QElapsedTimer timer;
  timer.start();
  window.Button3Click();
  Figures f;
  f.seconds = timer.nsecsElapsed() / 1e9;
  f.requests = requestCounts(before, emu.stats());
  f.failed = window.Memo1->blockCount() - (window.Memo1->toPlainText().isEmpty() ? 1 : 0);
  const QString expected = diskferry::copiedLabelText(static_cast<int>(lines.size()), static_cast<int>(lines.size()));
  if (window.Label1->text() != expected)
    std::fprintf(stderr, "program: label \"%s\", log:\n%s\n", qPrintable(window.Label1->text()),
                 qPrintable(window.Memo1->toPlainText().left(2000)));
  return f;
}

Figures runCurl(Emulator& emu, const QString& destination, const QStringList& lines) {
  QFile script(QStringLiteral("peer.sh"));
  if (!script.open(QIODevice::WriteOnly | QIODevice::Truncate)) fail(QStringLiteral("cannot write peer.sh"));
  script.write(curlScript(emu, destination, lines).toUtf8());
  script.close();

  const QString before = emu.stats();
  QElapsedTimer timer;
  timer.start();
  int exitCode = 0;
  run(QStringLiteral("bash"), {QStringLiteral("peer.sh")}, &exitCode);
  Figures f;
  f.seconds = timer.nsecsElapsed() / 1e9;
  f.requests = requestCounts(before, emu.stats());
  f.failed = exitCode;
  return f;
}

void report(const char* title, qsizetype files, qint64 bytes, const Figures& program, const Figures& peer) {
  const double mb = bytes / 1e6;
  const double pFiles = files / program.seconds, cFiles = files / peer.seconds;
  const double pMb = mb / program.seconds, cMb = mb / peer.seconds;
  std::printf("\n%s: %lld files, %.1f MB\n", title, static_cast<long long>(files), mb);
  std::printf("  program : %8.2f s  %9.1f files/s  %8.1f MB/s  failed %d  [%s]\n", program.seconds, pFiles, pMb,
              program.failed, qPrintable(program.requests));
  std::printf("  curl    : %8.2f s  %9.1f files/s  %8.1f MB/s  failed %d  [%s]\n", peer.seconds, cFiles, cMb,
              peer.failed, qPrintable(peer.requests));
  std::printf("  ratio program/curl: files/s %.2f, MB/s %.2f\n", pFiles / cFiles, pMb / cMb);
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication app(argc, argv);
  const Options options = parse(app.arguments());

  std::optional<QTemporaryDir> temporary;
  QString base = options.keep;
  if (base.isEmpty()) {
    temporary.emplace();
    base = temporary->path();
  }
  QDir().mkpath(base + QStringLiteral("/work"));
  Emulator emu;
  emu.start(options.emulator, base);
  if (!QDir::setCurrent(base + QStringLiteral("/work"))) fail(QStringLiteral("cannot enter ") + base);

  QStringList small;
  for (int i = 0; i < options.small; ++i) {
    small << QStringLiteral("small/d%1/f%2.bin")
                 .arg(i % options.folders, 2, 10, QLatin1Char('0'))
                 .arg(i, 4, 10, QLatin1Char('0'));
    writeFile(small.last(), options.smallBytes);
  }
  QStringList large;
  for (int i = 0; i < options.large; ++i) {
    large << QStringLiteral("large/f%1.bin").arg(i, 2, 10, QLatin1Char('0'));
    writeFile(large.last(), options.largeMiB << 20);
  }

  std::printf("copy_run_bench: emulator %s\n", qPrintable(emu.api));
  if (!small.isEmpty()) {
    const Figures program = runProgram(emu, QStringLiteral("program/"), small);
    const Figures peer = runCurl(emu, QStringLiteral("curl/"), small);
    report("small files", small.size(), small.size() * options.smallBytes, program, peer);
  }
  if (!large.isEmpty()) {
    const Figures program = runProgram(emu, QStringLiteral("program/"), large);
    const Figures peer = runCurl(emu, QStringLiteral("curl/"), large);
    report("large files", large.size(), large.size() * (options.largeMiB << 20), program, peer);
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("\nprogram's peak resident memory: %.1f MiB\n", usage.ru_maxrss / 1024.0);
  return 0;
}
