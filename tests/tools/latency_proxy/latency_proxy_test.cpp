// The latency proxy seen from outside: what goes through it arrives unchanged in both directions, a
// round trip through it takes at least the round trip it was given, and the emulator's requests and
// uploads go through it when the emulator hands out the proxy's address.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/emulator/emulator_fixture.h"

namespace diskferry::test {
namespace {

// A diskferry-latency-proxy child process; ports() are its listening ports in the order given.
class ProxyProcess {
 public:
  // Passes one --listen/--to pair per target and blocks until the proxy has printed something, so
  // a test can connect as soon as this returns. A target without its own listen port gets port 0,
  // and the port really used is read back from the ready line. If no line comes, m_ports stays
  // empty, which is why tests assert its size before indexing it.
  ProxyProcess(int roundTripMs, const std::vector<quint16>& targets, const std::vector<quint16>& listenPorts = {}) {
    QStringList arguments{"--rtt-ms", QString::number(roundTripMs)};
    for (std::size_t i = 0; i < targets.size(); ++i)
      arguments << "--listen" << QStringLiteral("127.0.0.1:%1").arg(i < listenPorts.size() ? listenPorts[i] : 0)
                << "--to" << QStringLiteral("127.0.0.1:%1").arg(targets[i]);
    m_process.start(DISKFERRY_LATENCY_PROXY, arguments);
    if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(10000)) {
      ADD_FAILURE() << "no ready line from the proxy: " << m_process.readAllStandardError().toStdString();
      return;
    }
    const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
    static const QRegularExpression pair(QStringLiteral("127\\.0\\.0\\.1:(\\d+)->127\\.0\\.0\\.1:(\\d+)"));
    for (auto it = pair.globalMatch(line); it.hasNext();) m_ports.push_back(it.next().captured(1).toUShort());
    EXPECT_TRUE(line.startsWith("ready ") && m_ports.size() == targets.size()) << line.toStdString();
  }
  ~ProxyProcess() {
    // Asks the proxy to stop and requires exit code 0, so each test using a proxy also checks that
    // it shuts down in good order.
    m_process.terminate();
    EXPECT_TRUE(m_process.waitForFinished(10000));
    EXPECT_EQ(m_process.exitCode(), 0) << m_process.readAllStandardError().toStdString();
  }
  const std::vector<quint16>& ports() const { return m_ports; }

 private:
  QProcess m_process;
  std::vector<quint16> m_ports;
};

sockaddr_in loopback(quint16 port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// After a bind to port 0 this tells which port the kernel chose, in host byte order.
quint16 portOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A port that was free a moment ago, for a process that must be told its port before it starts.
quint16 freePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const sockaddr_in address = loopback(0);
  bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const quint16 port = portOf(fd);
  // The socket never listened or connected, so closing it leaves nothing behind that would keep
  // the port from being bound again at once.
  close(fd);
  return port;
}

int connectTo(quint16 port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  // Sends small messages straight away instead of holding them back until earlier data is
  // acknowledged, which would add a delay of its own to the timed exchanges.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in address = loopback(port);
  // A failed connect is recorded but does not stop the test; the descriptor is returned either way
  // and the caller has to close it.
  EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  return fd;
}

bool sendAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; without it SIGPIPE would end the whole test process.
    const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads exactly `size` bytes, or up to the end when size is 0.
std::string receive(int fd, std::size_t size = 0) {
  std::string out;
  char piece[65536];
  while (size == 0 || out.size() < size) {
    // Never asks for more than is still missing, so bytes of a later message stay in the socket
    // for the next call: with size 5 and 2 bytes read, it asks for 3.
    const std::size_t want = size == 0 ? sizeof piece : std::min(sizeof piece, size - out.size());
    const ssize_t got = recv(fd, piece, want, 0);
    // The peer's close and an error both end the loop, so the result can be shorter than size;
    // callers notice by comparing it.
    if (got <= 0) break;
    out.append(piece, static_cast<std::size_t>(got));
  }
  return out;
}

// Echoes every connection's bytes back until the client closes its side, then closes its own.
class EchoServer {
 public:
  EchoServer() : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
    const sockaddr_in address = loopback(0);
    bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    listen(m_fd, 8);
    m_port = portOf(m_fd);
    // Started last, when the socket is already listening and m_port is set. The thread serves one
    // connection at a time; further ones wait in the listen queue.
    m_thread = std::thread([this] {
      for (;;) {
        const int client = accept(m_fd, nullptr, nullptr);
        if (client < 0) return;
        const int one = 1;
        setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        char piece[65536];
        ssize_t got;
        while ((got = recv(client, piece, sizeof piece, 0)) > 0)
          if (!sendAll(client, piece, static_cast<std::size_t>(got))) break;
        shutdown(client, SHUT_WR);
        close(client);
      }
    });
  }
  ~EchoServer() {
    // The shutdown makes the blocked accept fail, which ends the thread's loop. Closing the
    // descriptor alone need not wake it, and join would then wait forever.
    shutdown(m_fd, SHUT_RDWR);
    close(m_fd);
    m_thread.join();
  }
  quint16 port() const { return m_port; }

 private:
  int m_fd;
  quint16 m_port = 0;
  std::thread m_thread;
};

TEST(LatencyProxyTest, BytesPassUnchangedBothWays) {
  // Declared before the proxy and so destroyed after it: the proxy's exit closes any connection
  // the echo thread is still reading from, and only then can the thread be joined.
  EchoServer echo;
  ProxyProcess proxy(20, {echo.port()});
  ASSERT_EQ(proxy.ports().size(), 1u);

  // 4194321 bytes: 64 full buffers of 65536 and 17 more, so the data does not end on a buffer
  // boundary. The fixed seed below gives the same bytes on every run.
  std::string sent(4 * 1024 * 1024 + 17, '\0');
  std::mt19937 random(7);
  for (char& c : sent) c = static_cast<char>(random());
  const int fd = connectTo(proxy.ports()[0]);
  // The client's end of sending travels through too: the echo ends, and so does the proxy's side.
  std::thread writer([&] {
    // Sending runs beside the reading below because the echo answers while it receives. If nobody
    // read, the buffers on the way back would fill, the echo would stop reading, and this send
    // would block for good.
    EXPECT_TRUE(sendAll(fd, sent.data(), sent.size()));
    shutdown(fd, SHUT_WR);
  });
  const std::string received = receive(fd);
  writer.join();
  close(fd);
  EXPECT_EQ(received.size(), sent.size());
  // Compared as a bool so that a mismatch does not print megabytes of random bytes.
  EXPECT_TRUE(received == sent);
}

TEST(LatencyProxyTest, ARoundTripTakesAtLeastTheRoundTrip) {
  constexpr int kRoundTripMs = 100;
  EchoServer echo;
  ProxyProcess proxy(kRoundTripMs, {echo.port()});
  ASSERT_EQ(proxy.ports().size(), 1u);

  QElapsedTimer timer;
  // Started before the connect so that the set-up counts: the bound below is 2 * 100 = 200 ms.
  timer.start();
  const int fd = connectTo(proxy.ports()[0]);
  ASSERT_TRUE(sendAll(fd, "a", 1));
  EXPECT_EQ(receive(fd, 1), "a");
  EXPECT_GE(timer.elapsed(), 2 * kRoundTripMs) << "a new connection pays for its set-up, then the exchange";

  for (const char* message : {"b", "hello"}) {
    // Each message is sent only after the previous answer has arrived, so every exchange has to
    // reach the 100 ms by itself.
    timer.restart();
    ASSERT_TRUE(sendAll(fd, message, std::strlen(message)));
    EXPECT_EQ(receive(fd, std::strlen(message)), message);
    EXPECT_GE(timer.elapsed(), kRoundTripMs) << "an exchange on a kept connection";
  }
  close(fd);
}

TEST(LatencyProxyTest, TheEmulatorsRequestsAndUploadsGoThroughIt) {
  constexpr int kRoundTripMs = 40;
  // The emulator needs its upload address before it starts, and the proxy needs the emulator's
  // ports before it starts. Choosing the proxy's upload port first breaks that circle.
  const quint16 uploadProxyPort = freePort();
  EmulatorOptions options;
  options.uploadAddress = QStringLiteral("https://127.0.0.1:%1").arg(uploadProxyPort);
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.isRunning());
  const std::string token = emulator.obtainToken().toStdString();
  const quint16 apiPort = static_cast<quint16>(QUrl(emulator.apiBase()).port());
  const quint16 uploadPort = static_cast<quint16>(QUrl(emulator.uploadBase()).port());
  // The API side may listen anywhere, since the test builds that address itself; the upload side
  // must use the port already given to the emulator.
  ProxyProcess proxy(kRoundTripMs, {apiPort, uploadPort}, {0, uploadProxyPort});
  ASSERT_EQ(proxy.ports().size(), 2u);
  ASSERT_EQ(proxy.ports()[1], uploadProxyPort);

  const std::string api = "https://127.0.0.1:" + std::to_string(proxy.ports()[0]);
  const HttpReply link = emulator.request("GET", api + "/v1/disk/resources/upload?path=/via.bin&overwrite=true",
                                          {"Authorization: OAuth " + token});
  ASSERT_EQ(link.status, 200) << link.body;
  const QString href = QJsonDocument::fromJson(QByteArray::fromStdString(link.body)).object().value("href").toString();
  EXPECT_TRUE(href.startsWith(options.uploadAddress + "/upload-target/")) << href.toStdString();

  std::string content(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, which does not line up with power-of-two block sizes, so
  // swapped or shifted blocks would show up in the comparison.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 % 251);
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(emulator.request("PUT", href.toStdString(), {"Content-Type:"}, content).status, 201);
  // At least 2 * 40 = 80 ms, for the connection's set-up and the exchange; an upload that bypassed
  // the proxy would not be held to this delay.
  EXPECT_GE(timer.elapsed(), 2 * kRoundTripMs);
  EXPECT_TRUE(emulator.readFile("/via.bin").toStdString() == content);
  EXPECT_EQ(emulator.stats().value("tls_handshakes").toObject().value("upload").toInt(), 1);
}

}  // namespace
}  // namespace diskferry::test
