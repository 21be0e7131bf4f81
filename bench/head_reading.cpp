// CPU cost of reading an answer's head that arrives one TLS record per header line, beside the curl
// command line reading the same bytes from the same server. The head is larger than the transport
// takes, so both end in a failure; what is measured is the work until then, for growing sizes: the
// figures grow with the size for a reader that is linear in it, with its square otherwise.
//
//   bench_head_reading [head sizes in KiB...]     default: 64 128 256 512

#include <sys/resource.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <cstdio>
#include <vector>

#include "http/http_client.h"
#include "fixtures/raw_server.h"

namespace {

using diskferry::HttpClient;
using diskferry::test::RawReply;
using diskferry::test::RawServer;
using diskferry::test::TestCa;
using diskferry::test::TlsIdentity;

constexpr std::size_t kLine = 16;

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double childCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The status line, then header lines of kLine bytes each written as a record of its own.
RawReply trickledHead(std::size_t bytes) {
  RawReply reply("HTTP/1.1 200 OK\r\n");
  for (std::size_t i = 0; i * kLine < bytes; ++i) {
    char line[kLine + 1];
    std::snprintf(line, sizeof line, "X-%011zu:\r\n", i);
    reply.later.emplace_back(0, line);
  }
  reply.later.emplace_back(0, "Content-Length: 0\r\n\r\n");
  reply.close = true;
  return reply;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<int> sizesKiB;
  for (const QString& a : app.arguments().mid(1)) sizesKiB.push_back(a.toInt());
  if (sizesKiB.empty()) sizesKiB = {64, 128, 256, 512};

  QTemporaryDir dir;
  TestCa ca;
  const std::string caFile = dir.filePath(QStringLiteral("ca.pem")).toStdString();
  ca.write(caFile);
  const TlsIdentity identity = ca.issue("DNS:localhost");

  std::printf("%8s  %9s  %14s  %14s  %s\n", "head", "records", "transport CPU", "curl CPU", "transport outcome");
  for (const int kib : sizesKiB) {
    const std::size_t bytes = std::size_t(kib) * 1024;

    RawServer server(std::make_unique<TlsIdentity>(identity));
    server.reply(trickledHead(bytes));
    HttpClient http;
    http.setCaFile(QString::fromStdString(caFile));
    std::string outcome = "read";
    const double before = cpuSeconds();
    try {
      http.get(server.base("localhost") + "/");
    } catch (const diskferry::HttpError& e) {
      outcome = e.what();
    }
    const double transport = cpuSeconds() - before;

    RawServer peer(std::make_unique<TlsIdentity>(identity));
    peer.reply(trickledHead(bytes));
    const double curlBefore = childCpuSeconds();
    QProcess curl;
    curl.start(QStringLiteral("curl"),
               {QStringLiteral("-s"), QStringLiteral("-o"), QStringLiteral("/dev/null"), QStringLiteral("--cacert"),
                QString::fromStdString(caFile), QString::fromStdString(peer.base("localhost") + "/")});
    curl.waitForFinished(-1);
    const double curlCpu = childCpuSeconds() - curlBefore;

    std::printf("%5d Ki  %9zu  %12.3f s  %12.3f s  %s\n", kib, bytes / kLine + 2, transport, curlCpu, outcome.c_str());
    std::fflush(stdout);
  }
  return 0;
}
