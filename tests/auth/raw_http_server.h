/*
 * Runs a scripted HTTP peer on its own thread: the constructor opens the loopback listener and
 * starts the loop, which takes one connection per answer in order and ends when the answers run
 * out. The test's thread and the loop share the recorded requests, under the mutex, and the atomic
 * stop flag.
 */
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace diskferry::test {

// A plain-HTTP server on a free local port for one scripted exchange per connection: it records each
// request's bytes (head and Content-Length body) and answers with the next scripted bytes, or closes
// without answering when they are empty.
class RawHttpServer {
 public:
  explicit RawHttpServer(std::vector<std::string> answers) : m_answers(std::move(answers)) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in the bind lets the system choose a free port; getsockname then reads it back for
    // url(). The thread starts last, once the socket listens.
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_listener, 4) != 0 || ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("the raw server cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { serve(); });
  }

  ~RawHttpServer() {
    // The loop sees the flag within one 50 ms poll. Joining before the close keeps the thread from
    // using a closed descriptor.
    m_stop = true;
    m_thread.join();
    ::close(m_listener);
  }

  RawHttpServer(const RawHttpServer&) = delete;
  RawHttpServer& operator=(const RawHttpServer&) = delete;

  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(m_port) + path; }

  std::vector<std::string> requests() const {
    const std::lock_guard lock(m_mutex);
    return m_requests;
  }

 private:
  bool waitReadable(int fd) const {
    while (!m_stop) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) return true;
    }
    return false;
  }

  void serve() {
    for (const std::string& answer : m_answers) {
      if (!waitReadable(m_listener)) return;
      const int connection = ::accept(m_listener, nullptr, nullptr);
      if (connection < 0) return;
      std::string request;
      readRequest(connection, request);
      {
        // Recorded before the answer goes out, so a client that has its answer already finds the
        // request in requests().
        const std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
      }
      for (std::size_t sent = 0; sent < answer.size();) {
        // A send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a peer that
        // has gone into an error return instead of a SIGPIPE that would end the test program.
        const ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<std::size_t>(n);
      }
      ::shutdown(connection, SHUT_RDWR);
      ::close(connection);
    }
  }

  void readRequest(int connection, std::string& request) const {
    char buffer[4096];
    // Unknown until the head is complete, so npos keeps the loop reading. With the blank line
    // found at 60 and Content-Length: 5, wanted becomes 60 + 4 + 5 = 69.
    std::size_t wanted = std::string::npos;
    while (request.size() < wanted && waitReadable(connection)) {
      const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
      const auto headEnd = request.find("\r\n\r\n");
      if (headEnd == std::string::npos) continue;
      std::size_t bodyLength = 0;
      const auto field = request.find("\r\nContent-Length: ");
      // 18 is the length of the searched text, line break included; a match past headEnd belongs
      // to the body and does not count.
      if (field != std::string::npos && field < headEnd) bodyLength = std::stoul(request.substr(field + 18));
      wanted = headEnd + 4 + bodyLength;
    }
  }

  std::vector<std::string> m_answers;
  int m_listener = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_mutex;
  std::vector<std::string> m_requests;
  std::thread m_thread;
};

}  // namespace diskferry::test
