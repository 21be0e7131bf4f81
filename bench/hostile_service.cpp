// A service that misbehaves at bad moments, against the copy run and the listings: the scenarios of
// an audit with a hostile service, re-run against the emulator's fault rules, with the figures that
// show how each ended. Every scenario runs on a fresh emulator; the run is the engine that Start and
// `diskferry copy` run, one file at a time and four side by side.
//
//   bench_hostile_service [files per run]     default: 40
//
// The emulator is found through DISKFERRY_EMULATOR (set it to the built diskferry-emulator).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "copy/copy_engine.h"
#include "copy/list_file.h"
#include "disk/disk_requests.h"
#include "http/http_client.h"
#include "support/emulator/emulator_fixture.h"

namespace {

using namespace diskferry;

class Quiet final : public CopyReport {
 public:
  QStringList lines;
  void logLine(const QString& line) override { lines << line; }
  void runBegins(int) override {}
  void itemDone(int, int, int) override {}
};

QByteArray randomBytes(qsizetype size) {
  QByteArray bytes(size, Qt::Uninitialized);
  QRandomGenerator::global()->fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
  return bytes;
}

struct RunFigures {
  int copied = 0;
  int failed = 0;
  int countedNotLanded = 0;  // counted as copied, and not there byte for byte once the service is done
  double seconds = 0;
  QString log;  // the first two lines
};

// One copy run of `files` files of `size` bytes into dest/ under the fault rules.
RunFigures copyRun(const char* faults, int files, qsizetype size, int parallel, int retries,
                   int readTimeoutMs = 30000, bool verify = false) {
  test::EmulatorProcess emulator;
  emulator.createFolder(QStringLiteral("dest"));
  QTemporaryDir work;
  QStringList lines;
  QList<QByteArray> contents;
  for (int i = 0; i < files; ++i) {
    lines << work.filePath(QStringLiteral("f%1.bin").arg(i));
    contents << randomBytes(size);
    QFile file(lines.last());
    file.open(QIODevice::WriteOnly);
    file.write(contents.last());
  }
  HttpClient http;
  http.setCaFile(emulator.caFile());
  http.setReadTimeout(readTimeoutMs);
  Quiet report;
  const DiskApi api{http, emulator.apiBase().toStdString(), emulator.obtainToken()};
  if (faults) emulator.addFault(QString::fromUtf8(faults));
  QElapsedTimer clock;
  clock.start();
  CopyOptions options{false, retries, true, parallel};
  options.verify = verify;
  const CopyOutcome outcome =
      CopyEngine(api, report, options).run(QStringLiteral("dest/"), splitListLines(lines.join(u'\n')));
  RunFigures figures;
  figures.seconds = double(clock.elapsed()) / 1000;
  figures.copied = outcome.copied;
  figures.failed = outcome.processed - outcome.copied;
  figures.log = report.lines.mid(0, 2).join(QStringLiteral(" | "));
  for (int i = 0; i < files; ++i) {
    const QString item = QStringLiteral("Ошибка копирования файла: ") + lines.at(i);
    const QString unchecked = QStringLiteral("Файл не прошёл проверку на Диске: ") + lines.at(i) + u':';
    const bool failed = std::any_of(report.lines.begin(), report.lines.end(), [&](const QString& line) {
      return line == item || line.startsWith(item + u',') || line.startsWith(unchecked);
    });
    if (failed) continue;
    // The service may finish a file a moment after a stray answer was taken for its own.
    const QString remote = QStringLiteral("dest") + lines.at(i);
    const QDeadlineTimer deadline(10000);
    while (emulator.readFile(remote) != contents.at(i) && !deadline.hasExpired()) QThread::msleep(20);
    if (emulator.readFile(remote) != contents.at(i)) ++figures.countedNotLanded;
  }
  return figures;
}

void printRun(const char* what, const RunFigures& f) {
  std::printf("  %-52s copied %3d, failed %3d, counted but not landed %d, %.1f s%s%s\n", what, f.copied, f.failed,
              f.countedNotLanded, f.seconds,
              f.log.isEmpty() ? "" : "; log: ", f.log.toStdString().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const int files = argc > 1 ? std::atoi(argv[1]) : 40;

  std::printf("A kept connection closed 2 ms after each answer, racing the next request (%d x 4 KiB):\n", files);
  const char* close = R"({"close_after_ms": 2, "times": 1000000})";
  printRun("one at a time", copyRun(close, files, 4096, 1, 0));
  printRun("four side by side", copyRun(close, files, 4096, 4, 0));

  std::printf("The upload host sends a stray \"201\" 30 ms after each answer (%d x 256 KiB, 3 retries):\n", files);
  const char* stray = R"({"method": "PUT", "path": "/upload-target/", "stray_after_ms": 30, "times": 1000000})";
  printRun("one at a time", copyRun(stray, files, 256 * 1024, 1, 3));
  printRun("four side by side", copyRun(stray, files, 256 * 1024, 4, 3));

  // Twenty runs each: how many counted a file that never landed, and whether such a run said so.
  std::printf("A stray \"201\" 2 ms after each upload's answer, 20 runs of 30 x 1 MiB:\n");
  const char* strayAtOnce = R"({"method": "PUT", "path": "/upload-target/", "stray_after_ms": 2, "times": 1000000})";
  for (const int parallel : {1, 4})
    for (const auto& [verify, retries] : {std::pair{false, 0}, std::pair{true, 0}, std::pair{true, 3}}) {
      int lostRuns = 0;
      int lostFiles = 0;
      int lostUnseen = 0;  // runs that counted a file not on the disk and failed nothing
      int failedRuns = 0;
      int failedFiles = 0;
      double seconds = 0;
      for (int run = 0; run < 20; ++run) {
        const RunFigures f = copyRun(strayAtOnce, 30, 1 << 20, parallel, retries, 30000, verify);
        lostRuns += f.countedNotLanded > 0 ? 1 : 0;
        lostFiles += f.countedNotLanded;
        lostUnseen += f.countedNotLanded > 0 && f.failed == 0 ? 1 : 0;
        failedRuns += f.failed > 0 ? 1 : 0;
        failedFiles += f.failed;
        seconds += f.seconds;
      }
      std::printf("  %-18s %-11s %d retries: counted but not landed %d files in %d runs (%d of them failing "
                  "nothing); %2d runs with a failed file, %3d files failed; %.2f s a run\n",
                  parallel == 1 ? "one at a time" : "four side by side", verify ? "checked" : "not checked", retries,
                  lostFiles, lostRuns, lostUnseen, failedRuns, failedFiles, seconds / 20);
    }

  std::printf("The upload link's answer cut 20 bytes into its Content-Length body, once (one file):\n");
  const char* cut = R"({"method": "GET", "path": "/v1/disk/resources/upload", "cut_after": 20})";
  printRun("no retries", copyRun(cut, 1, 4096, 1, 0));
  printRun("1 retry", copyRun(cut, 1, 4096, 1, 1));

  std::printf("The upload link's answer trickled a byte every 500 ms, read time-out 1 s (one file):\n");
  printRun("one at a time", copyRun(R"({"method": "GET", "path": "/v1/disk/resources/upload", "trickle_ms": 500})", 1,
                                    4096, 1, 0, 1000));

  std::printf("A listing of one entry a page, claiming a million entries:\n");
  {
    test::EmulatorProcess emulator;
    HttpClient http;
    http.setCaFile(emulator.caFile());
    const DiskApi api{http, emulator.apiBase().toStdString(), emulator.obtainToken()};
    emulator.addFault(QStringLiteral(
        R"({"method": "GET", "path": "/v1/disk/resources?path=/", "times": 1000000, "status": 200, "body": "{\"_embedded\":{\"items\":[{\"type\":\"dir\",\"name\":\"A\"}],\"limit\":1,\"total\":1000000}}"})"));
    emulator.clearJournal();
    QElapsedTimer clock;
    clock.start();
    QString text;
    const int result = listFolder(api, QStringLiteral("/"), text);
    std::printf("  listed %d after %lld requests, %.2f s\n", result,
                static_cast<long long>(emulator.journalRequests().size()), double(clock.elapsed()) / 1000);
  }

  std::printf("A folder whose name begins with U+FEFF:\n");
  {
    test::EmulatorProcess emulator;
    const QString odd = QStringLiteral("\uFEFFbom");
    emulator.createFolder(QStringLiteral("/Odd/") + odd);
    HttpClient http;
    http.setCaFile(emulator.caFile());
    const DiskApi api{http, emulator.apiBase().toStdString(), emulator.obtainToken()};
    QString text;
    listFolder(api, QStringLiteral("/Odd"), text);
    const QStringList names = readListing(text).folders;
    std::printf("  the listing of /Odd names %lld folder(s); the first keeps its U+FEFF: %s\n",
                static_cast<long long>(names.size()), names.value(0) == odd ? "yes" : "no");
  }
  return 0;
}
