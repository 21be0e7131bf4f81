// Upload speed and memory of the transport beside curl, against the emulator's upload host.
//
//   bench_upload [--samples N] [sizes in MiB...]     default: 3 samples of 1 100 1024
//
// For each size and sample, three contenders, each in a child process of its own (so its peak
// resident memory is that of this one upload) and each against a fresh emulator, in an order that
// rotates from sample to sample:
// - transport: the program's HTTP client, asking the upload link first (so its trust store is
//   built), then timed over the upload: a new TLS connection to the upload host, the body, the answer;
// - libcurl: curl's engine doing the same PUT with the same trust store built before its clock
//   (the system's roots plus the emulator's CA, as the program builds it), a new TLS connection
//   inside the clock and no "Expect: 100-continue" (the transport sends none). The ratio is taken
//   against this one: both sides do the same work inside their clock;
// - curl -T: the curl command line as this benchmark first ran it, its time_total counting its CA
//   loading, the handshake and the Expect round trip: kept for comparison with earlier figures.
// The best (the fastest sample's) and the median MB/s over the samples.
//
// The emulator is found through DISKFERRY_EMULATOR (set it to the built diskferry-emulator).

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "disk/disk_requests.h"
#include "http/http_client.h"
#include "net/handles.h"
#include "net/trust_store.h"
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

// The most memory this process has held resident since its exec (VmHWM). Not ru_maxrss, which
// starts from the parent's at the exec.
long peakRssKiB() {
  QFile status(QStringLiteral("/proc/self/status"));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLong();
  return 0;
}

// The transport's child: one upload. Prints "seconds peak_kib events".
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

CURLcode applyTrust(CURL*, void* sslContext, void* trust) {
  return static_cast<diskferry::TrustStore*>(trust)->applyTo(static_cast<SSL_CTX*>(sslContext))
             ? CURLE_OK
             : CURLE_SSL_CACERT_BADFILE;
}

size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl's child: one PUT of the file to an upload address, its trust store built before the
// clock. Prints "seconds peak_kib status".
int runLibcurl(const QStringList& args) {
  const QString href = args.at(0), caFile = args.at(1), path = args.at(2);
  diskferry::TrustStore trust(caFile);
  {
    // The system's roots are read when a context first needs them: here, before the clock.
    std::unique_ptr<SSL_CTX, diskferry::ReleaseWith<SSL_CTX_free>> warm(SSL_CTX_new(TLS_client_method()));
    if (!warm || !trust.applyTo(warm.get())) return 1;
  }
  std::unique_ptr<std::FILE, diskferry::ReleaseWith<std::fclose>> file(std::fopen(qPrintable(path), "rb"));
  if (!file) return 1;
  const curl_off_t size = QFile(path).size();
  diskferry::CurlHandle curl(curl_easy_init());
  CURL* c = curl.get();
  const QByteArray url = href.toUtf8();
  diskferry::CurlList headers(curl_slist_append(nullptr, "Expect:"));
  curl_easy_setopt(c, CURLOPT_URL, url.constData());
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READDATA, file.get());
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, size);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &dropBody);
  curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &applyTrust);
  curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, &trust);
  curl_easy_setopt(c, CURLOPT_PROXY, "");
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  QElapsedTimer clock;
  clock.start();
  const CURLcode rc = curl_easy_perform(c);
  const double seconds = double(clock.nsecsElapsed()) / 1e9;
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK || (status != 201 && status != 202)) {
    std::fprintf(stderr, "libcurl upload failed: %s, status %ld\n", curl_easy_strerror(rc), status);
    return 1;
  }
  std::printf("%.6f %ld %ld\n", seconds, peakRssKiB(), status);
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

struct Run {
  double seconds = 0;
  double peakMiB = 0;  // 0: not known (curl -T)
};

QString uploadAddress(diskferry::test::EmulatorProcess& emulator, const QString& token, const QString& remote) {
  const auto link = emulator.request("GET", "/v1/disk/resources/upload?path=" + remote.toStdString() + "&overwrite=true",
                                     {"Authorization: OAuth " + token.toStdString()});
  return QJsonDocument::fromJson(QByteArray::fromStdString(link.body)).object().value(QStringLiteral("href")).toString();
}

QStringList runChild(const QString& program, const QStringList& args) {
  QProcess child;
  child.start(program, args);
  child.waitForFinished(-1);
  const QStringList figures = QString::fromLatin1(child.readAllStandardOutput()).trimmed().split(QLatin1Char(' '));
  if (child.exitCode() != 0 || figures.size() != 3) {
    std::fprintf(stderr, "%s failed: %s\n", qPrintable(program), child.readAllStandardError().constData());
    std::exit(1);
  }
  return figures;
}

// One upload of path by one contender, against an emulator of its own.
Run runContender(const QString& contender, const QString& path, int mib) {
  diskferry::test::EmulatorProcess emulator;
  if (!emulator.isRunning()) {
    std::fprintf(stderr, "the emulator did not start (DISKFERRY_EMULATOR)\n");
    std::exit(1);
  }
  const QString token = emulator.obtainToken();
  const QString remote = QStringLiteral("/bench-%1.bin").arg(mib);
  Run run;
  if (contender == QLatin1String("transport")) {
    const QStringList f = runChild(QCoreApplication::applicationFilePath(),
                                   {QStringLiteral("--child"), emulator.apiBase(), emulator.caFile(), token, path, remote});
    run = {f[0].toDouble(), f[1].toDouble() / 1024.0};
  } else if (contender == QLatin1String("libcurl")) {
    const QStringList f =
        runChild(QCoreApplication::applicationFilePath(),
                 {QStringLiteral("--curl-child"), uploadAddress(emulator, token, remote), emulator.caFile(), path});
    run = {f[0].toDouble(), f[1].toDouble() / 1024.0};
  } else {
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-sS"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("-w"),
                QStringLiteral("%{time_total} %{http_code}"), QStringLiteral("--cacert"), emulator.caFile(),
                QStringLiteral("-H"), QStringLiteral("Authorization: OAuth ") + token, QStringLiteral("-T"), path,
                uploadAddress(emulator, token, remote)});
    curl.waitForFinished(-1);
    const QStringList f = QString::fromLatin1(curl.readAllStandardOutput()).split(QLatin1Char(' '));
    if (curl.exitCode() != 0 || f.size() != 2 || !f[1].startsWith(QLatin1Char('2'))) {
      std::fprintf(stderr, "curl run failed: %s\n", curl.readAllStandardError().constData());
      std::exit(1);
    }
    run.seconds = f[0].toDouble();
  }
  if (QFile(emulator.localPath(remote)).size() != QFile(path).size()) {
    std::fprintf(stderr, "%s: the file did not land whole\n", qPrintable(contender));
    std::exit(1);
  }
  return run;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  if (!args.isEmpty() && args.first() == QLatin1String("--child")) return runTransport(args.mid(1));
  if (!args.isEmpty() && args.first() == QLatin1String("--curl-child")) return runLibcurl(args.mid(1));

  int samples = 3;
  std::vector<int> sizesMiB;
  for (qsizetype i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--samples") && i + 1 < args.size())
      samples = std::max(1, args[++i].toInt());
    else
      sizesMiB.push_back(args[i].toInt());
  }
  if (sizesMiB.empty()) sizesMiB = {1, 100, 1024};
  const QStringList contenders{QStringLiteral("transport"), QStringLiteral("libcurl"), QStringLiteral("curl -T")};
  QTemporaryDir dir;

  std::printf("bench_upload: %d samples per contender and size, each on a fresh emulator, the order rotating;\n"
              "transport and libcurl both have their trust store built before the clock and make a new TLS\n"
              "connection inside it; curl -T (as first measured) also counts its CA loading and an Expect round "
              "trip.\n\n",
              samples);
  std::printf("%8s  %-10s %12s %12s %14s\n", "size", "contender", "best MB/s", "median MB/s", "peak RSS MiB");
  for (const int mib : sizesMiB) {
    const qint64 size = qint64(mib) << 20;
    const QString path = dir.filePath(QStringLiteral("upload-%1.bin").arg(mib));
    if (!makeFile(path, size)) return 1;
    std::map<QString, std::vector<double>> rates;
    std::map<QString, double> peak;
    for (int s = 0; s < samples; ++s) {
      for (qsizetype k = 0; k < contenders.size(); ++k) {
        const QString& contender = contenders[(k + s) % contenders.size()];
        const Run run = runContender(contender, path, mib);
        rates[contender].push_back(double(size) / 1e6 / run.seconds);
        peak[contender] = std::max(peak[contender], run.peakMiB);
      }
    }
    for (const QString& contender : contenders) {
      const auto& r = rates[contender];
      std::printf("%6d Mi  %-10s %12.1f %12.1f %14s\n", mib, qPrintable(contender), *std::max_element(r.begin(), r.end()),
                  median(r), peak[contender] > 0 ? qPrintable(QString::number(peak[contender], 'f', 1)) : "-");
    }
    const auto best = [&](const char* name) {
      const auto& r = rates[QLatin1String(name)];
      return *std::max_element(r.begin(), r.end());
    };
    std::printf("%8s  ratio transport / libcurl (best of each): %.2f; transport / curl -T: %.2f\n\n", "",
                best("transport") / best("libcurl"), best("transport") / best("curl -T"));
    std::fflush(stdout);
    QFile::remove(path);
  }
  return 0;
}
