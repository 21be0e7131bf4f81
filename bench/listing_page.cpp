// Peak memory of one listing page: the window lists a folder whose single page is N MiB (4 MiB, the
// most a page may take, by default) and reads its folder names, as a refresh of the tree does. The
// figure is the growth of the process's peak resident memory over the page's size, beside the curl
// command line fetching the same page from the same server (its whole process's peak).
//
//   bench_listing_page [page size in MiB]

#include <sys/resource.h>

#include <QCoreApplication>
#include <QProcess>
#include <cstdio>
#include <string>

#include "disk/disk_requests.h"
#include "fixtures/raw_server.h"
#include "http/http_client.h"

namespace {

long peakKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// A folder's page as the service writes it: every entry with its metadata, half of them folders.
std::string listingPage(std::size_t bytes) {
  std::string items;
  std::size_t count = 0;
  while (items.size() < bytes) {
    if (count > 0) items += ',';
    const std::string name = (count % 2 ? "файл " : "папка ") + std::to_string(count);
    items +=
        R"({"path":"disk:/Бэкап/)" + name + R"(","type":")" + (count % 2 ? "file" : "dir") + R"(","name":")" + name +
        R"(","created":"2026-11-01T10:00:00+00:00","modified":"2026-11-01T10:00:00+00:00",)"
        R"("resource_id":"1234567890:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef",)"
        R"("revision":1761991200000000,"comment_ids":{"private_resource":"1234567890:0123","public_resource":"1234567890:0123"},)"
        R"("exif":{},"size":4096,"md5":"0123456789abcdef0123456789abcdef","media_type":"document"})";
    ++count;
  }
  return R"({"name":"Бэкап","_embedded":{"items":[)" + items + R"(],"limit":)" + std::to_string(count) +
         R"(,"offset":0,"total":)" + std::to_string(count) + "}}";
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const std::size_t mib = argc > 1 ? std::stoul(argv[1]) : 4;
  const std::string body = listingPage(mib * 1024 * 1024 - 1024);
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  diskferry::test::RawServer server;
  server.reply(answer);
  server.reply(answer);
  diskferry::HttpClient http;
  const diskferry::DiskApi api{http, server.base(), QStringLiteral("t")};

  const long before = peakKiB();
  QString text;
  const int result = diskferry::listFolder(api, QStringLiteral("/Бэкап"), text);
  const diskferry::ListingReading reading = diskferry::readListing(text);
  const long grown = peakKiB() - before;
  std::printf("page %.2f MiB, listed %d, %lld folders read\n", double(body.size()) / 1048576.0, result,
              static_cast<long long>(reading.folders.size()));
  std::printf("program: peak resident memory grew by %.1f MiB, %.2f x the page\n", double(grown) / 1024.0,
              double(grown) * 1024.0 / double(body.size()));

  // The peer is started by a small launcher, so that its figure is not this process's, copied at the fork.
  QProcess curl;
  curl.start(QStringLiteral("python3"),
             {QStringLiteral("-c"),
              QStringLiteral("import resource, subprocess, sys\n"
                             "subprocess.run(['curl', '-s', '-o', '/dev/null', sys.argv[1]], check=True)\n"
                             "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)"),
              QString::fromStdString(server.base()) + QStringLiteral("/v1/disk/resources?path=x")});
  curl.waitForFinished(60000);
  const double curlMiB = QString::fromLatin1(curl.readAllStandardOutput()).trimmed().toDouble() / 1024.0;
  std::printf("curl command line (peer), the page to /dev/null: its whole process peaked at %.1f MiB\n", curlMiB);
  return result == 200 ? 0 : 1;
}
