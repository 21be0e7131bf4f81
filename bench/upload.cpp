// Upload speed and memory of the transport beside the curl command line, against the emulator's
// upload host. For each size: one run of the transport (in a child process of its own, so that
// its peak resident memory is that of this size alone) and one of `curl -T`, to the same host.
//
//   bench_upload [sizes in MiB...]     default: 1 100 1024
//
// The emulator is found through DISKFERRY_EMULATOR (set it to the built diskferry-emulator).

#include <sys/resource.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "disk/disk_requests.h"
#include "disk/http_client.h"
#include "support/emulator/emulator_fixture.h"

namespace {

using diskferry::DiskApi;
using diskferry::HttpClient;
using diskferry::TransferEvents;
using diskferry::WorkMode;

// What the window does on every event, less the widgets: process the pending events.
class PumpingEvents : public TransferEvents {
 public:
  std::int64_t events = 0;
  void workBegin(WorkMode, std::int64_t) override { pump(); }
  void work(WorkMode, std::int64_t) override { pump(); }
  void workEnd(WorkMode) override { pump(); }

 private:
  void pump() {
    ++events;
    QCoreApplication::processEvents();
  }
};

long peakRssKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The child: one upload through the transport. Prints "seconds peak_kib events".
int runTransport(const QStringList& args) {
  const QString apiBase = args.at(0), caFile = args.at(1), token = args.at(2), path = args.at(3), remote = args.at(4);
  HttpClient http;
  PumpingEvents events;
  http.setEvents(&events);
  http.setCaFile(caFile);
  const auto link = diskferry::requestUploadLink(DiskApi{http, apiBase.toStdString(), token}, remote);
  if (!link) {
    std::fprintf(stderr, "no upload link\n");
    return 1;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return 1;
  QElapsedTimer clock;
  clock.start();
  try {
    diskferry::upload(http, link->href, file);
  } catch (const diskferry::HttpError& e) {
    std::fprintf(stderr, "upload failed: %s\n", e.what());
    return 1;
  }
  std::printf("%.6f %ld %lld\n", double(clock.nsecsElapsed()) / 1e9, peakRssKiB(), (long long)events.events);
  return 0;
}

bool makeFile(const QString& path, qint64 size) {
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  QByteArray block(1 << 20, '\0');
  for (int i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
  for (qint64 written = 0; written < size;) {
    const qint64 n = std::min<qint64>(block.size(), size - written);
    if (file.write(block.constData(), n) != n) return false;
    written += n;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (!args.isEmpty() && args.first() == QLatin1String("--child")) return runTransport(args.mid(1));

  std::vector<int> sizesMiB;
  for (const QString& a : args) sizesMiB.push_back(a.toInt());
  if (sizesMiB.empty()) sizesMiB = {1, 100, 1024};

  diskferry::test::EmulatorProcess emulator;
  if (!emulator.isRunning()) {
    std::fprintf(stderr, "the emulator did not start (DISKFERRY_EMULATOR)\n");
    return 1;
  }
  const QString token = emulator.obtainToken();
  QTemporaryDir dir;

  std::printf("%8s  %14s  %14s  %7s  %16s  %10s\n", "size", "transport MB/s", "curl -T MB/s", "ratio", "transport RSS",
              "events");
  for (const int mib : sizesMiB) {
    const qint64 size = qint64(mib) << 20;
    const QString path = dir.filePath(QStringLiteral("upload-%1.bin").arg(mib));
    if (!makeFile(path, size)) return 1;

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--child"), emulator.apiBase(), emulator.caFile(), token, path,
                 QStringLiteral("/bench-transport-%1.bin").arg(mib)});
    child.waitForFinished(-1);
    const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).split(QLatin1Char(' '));
    if (child.exitCode() != 0 || figures.size() != 3) {
      std::fprintf(stderr, "transport run failed: %s\n", child.readAllStandardError().constData());
      return 1;
    }
    const double transportSeconds = figures[0].toDouble();

    const auto link = emulator.request(
        "GET", "/v1/disk/resources/upload?path=/bench-curl-" + std::to_string(mib) + ".bin&overwrite=true",
        {"Authorization: OAuth " + token.toStdString()});
    const QString href =
        QJsonDocument::fromJson(QByteArray::fromStdString(link.body)).object().value(QStringLiteral("href")).toString();
    QProcess curl;
    curl.start(
        QStringLiteral("curl"),
        {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
         QStringLiteral("%{time_total} %{http_code}"), QStringLiteral("--cacert"), emulator.caFile(),
         QStringLiteral("-H"), QStringLiteral("Authorization: OAuth ") + token, QStringLiteral("-T"), path, href});
    curl.waitForFinished(-1);
    const QStringList curlFigures = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    if (curl.exitCode() != 0 || curlFigures.size() != 2 || !curlFigures[1].startsWith(QLatin1Char('2'))) {
      std::fprintf(stderr, "curl run failed: %s\n", curl.readAllStandardError().constData());
      return 1;
    }
    const double curlSeconds = curlFigures[0].toDouble();

    const double megabytes = double(size) / 1e6;
    const double transportRate = megabytes / transportSeconds;
    const double curlRate = megabytes / curlSeconds;
    std::printf("%6d Mi  %14.1f  %14.1f  %7.2f  %12.1f MiB  %10s\n", mib, transportRate, curlRate,
                transportRate / curlRate, figures[1].toDouble() / 1024.0, qPrintable(figures[2].trimmed()));
    std::fflush(stdout);
    QFile::remove(path);
    QFile::remove(emulator.localPath(QStringLiteral("/bench-transport-%1.bin").arg(mib)));
    QFile::remove(emulator.localPath(QStringLiteral("/bench-curl-%1.bin").arg(mib)));
  }
  return 0;
}
