// The readers of the disk service's small answers: the upload link, the status of the operation the
// link names, and a file's metadata. The operation status and the metadata are read inside their
// requests, so this harness answers those requests itself, from a server on 127.0.0.1 that gives 200
// and the fuzzed body to every request, over one kept connection. The first byte chooses the answers'
// Content-Type; the rest is the upload-link answer, the status answer and the metadata answer, cut at
// NUL bytes. The operation id asked about is the one the upload link names (a fixed one when there is
// no link). Checked: an operation id is asked about as one escaped path segment, and an empty id, "."
// or ".." is never asked about; a file read has a size of at least 0 and a SHA-256 without capitals.

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "disk/disk_requests.h"
#include "http/exchange.h"
#include "http/http_client.h"

namespace {

using diskferry::DiskApi;
using diskferry::OperationStatus;
using diskferry::RemoteFile;
using diskferry::UploadLink;

void check(bool condition) {
  if (!condition) std::abort();
}

// Answers every request on 127.0.0.1 with 200 and the body set last, one connection at a time, and
// keeps the request line of the last request and the number of requests.
class AnswerServer {
 public:
  AnswerServer() {
    m_listen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    check(m_listen >= 0 && bind(m_listen, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
          listen(m_listen, 4) == 0 && getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    m_port = ntohs(address.sin_port);
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return m_port; }

  void answer(const std::string& contentType, const std::string& body) {
    const std::lock_guard lock(m_mutex);
    m_answer = "HTTP/1.1 200 OK\r\n";
    if (!contentType.empty()) m_answer += "Content-Type: " + contentType + "\r\n";
    m_answer += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  }

  std::string lastRequestLine() const {
    const std::lock_guard lock(m_mutex);
    return m_requestLine;
  }

  int requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  void serve() {
    for (;;) {
      const int client = accept(m_listen, nullptr, nullptr);
      if (client < 0) continue;
      std::string received;
      char buffer[4096];
      for (;;) {
        const std::size_t headEnd = received.find("\r\n\r\n");
        if (headEnd == std::string::npos) {
          const ssize_t count = recv(client, buffer, sizeof buffer, 0);
          if (count <= 0) break;
          received.append(buffer, std::size_t(count));
          continue;
        }
        std::string reply;
        {
          const std::lock_guard lock(m_mutex);
          m_requestLine = received.substr(0, received.find("\r\n"));
          ++m_requests;
          reply = m_answer;
        }
        received.erase(0, headEnd + 4);
        if (!sendAll(client, reply)) break;
      }
      close(client);
    }
  }

  static bool sendAll(int fd, const std::string& bytes) {
    for (std::size_t sent = 0; sent < bytes.size();) {
      const ssize_t count = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (count <= 0) return false;
      sent += std::size_t(count);
    }
    return true;
  }

  int m_listen = -1;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::string m_answer;
  std::string m_requestLine;
  int m_requests = 0;
};

bool escapedSegment(std::string_view segment) {
  if (segment.empty() || segment == "." || segment == "..") return false;
  for (const char c : segment) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '.' || c == '_' || c == '~' || c == '%';
    if (!unreserved) return false;
  }
  return true;
}

void checkStatusRequest(const AnswerServer& server, int requestsBefore, const std::string& operationId) {
  if (operationId.empty() || operationId == "." || operationId == "..") {
    check(server.requests() == requestsBefore);
    return;
  }
  check(server.requests() == requestsBefore + 1);
  const std::string line = server.lastRequestLine();
  const std::string_view prefix = "GET /v1/disk/operations/";
  const std::string_view suffix = " HTTP/1.1";
  check(line.size() > prefix.size() + suffix.size() && line.compare(0, prefix.size(), prefix) == 0 &&
        line.compare(line.size() - suffix.size(), suffix.size(), suffix) == 0);
  check(escapedSegment(std::string_view(line).substr(prefix.size(), line.size() - prefix.size() - suffix.size())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // Made once and kept to the end: the kept connection serves every input. The client's engine moves
  // its requests from the thread's event loop.
  static int argc = 1;
  static char name[] = "disk_answers_fuzz";
  static char* argv[] = {name, nullptr};
  [[maybe_unused]] static QCoreApplication* const application = new QCoreApplication(argc, argv);
  static AnswerServer* const server = new AnswerServer;
  static diskferry::HttpClient* const http = new diskferry::HttpClient;
  static const DiskApi api{*http, "http://127.0.0.1:" + std::to_string(server->port()),
                           QStringLiteral("AQAAAAAfuzzToken")};
  static const char* const kTypes[] = {
      "application/json; charset=utf-8",  "application/json",           "application/json;charset=\"windows-1251\"",
      "application/json; charset=utf-16", "text/plain; charset=koi8-r", ""};
  const std::string contentType = kTypes[data[0] % std::size(kTypes)];

  std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const auto nextPart = [&rest] {
    const std::size_t end = rest.find('\0');
    const std::string part(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return part;
  };
  const std::string linkAnswer = nextPart();
  const std::string statusAnswer = nextPart();
  const std::string metadataAnswer = nextPart();

  // The text the client makes of the upload-link answer, read as requestUploadLink reads it.
  const std::optional<UploadLink> link = diskferry::readUploadLink(diskferry::decodeBody(linkAnswer, contentType));
  if (link) diskferry::uploadAddressRefused(link->href);

  const std::string operationId = link ? link->operationId : std::string("d7f0c1a2-5b3e-4c1d-9e8f-upload");
  server->answer(contentType, statusAnswer);
  const int requestsBefore = server->requests();
  diskferry::requestOperationStatus(api, operationId);
  checkStatusRequest(*server, requestsBefore, operationId);

  server->answer(contentType, metadataAnswer);
  const std::optional<RemoteFile> file = diskferry::remoteFileMetadata(api, QStringLiteral("disk%3A%2Fbackup.tar"));
  if (file) {
    check(file->size >= 0);
    for (const char c : file->sha256) check(c < 'A' || c > 'Z');
  }

  // The same text as a folder's listing of its files, read as listFolderFiles reads it.
  if (const std::optional<diskferry::FolderFiles> files =
          diskferry::readFolderFiles(diskferry::decodeBody(metadataAnswer, contentType)))
    for (const auto& [name, listed] : *files) {
      check(listed.size >= 0);
      for (const char c : listed.sha256) check(c < 'A' || c > 'Z');
    }
  return 0;
}
