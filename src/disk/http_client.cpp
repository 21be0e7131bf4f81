#include "disk/http_client.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <poll.h>

#include <QCoreApplication>
#include <QFile>
#include <QIODevice>
#include <QStringDecoder>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "disk/chunked_decoder.h"
#include "disk/cookie_jar.h"
#include "net/handles.h"
#include "disk/transport_failure.h"

namespace diskferry {

namespace {

// Bodies move in pieces of at most this size in both directions; every piece is one work event.
constexpr std::size_t kPiece = 32 * 1024;
// How long one wait for the network lasts before the owner gets a chance to process its events.
constexpr int kWaitSliceMs = 40;
// A response head larger than this is not an HTTP answer we can use.
constexpr std::size_t kMaxHead = 256 * 1024;

const std::string kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const std::string kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

using Clock = std::chrono::steady_clock;

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

bool allDigits(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

bool hasControl(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// The failure of a request, thrown inside the client and turned into HttpError at its surface.
struct Failed {
  TransportFailure failure;
};

[[noreturn]] void fail(CURLcode code, TransferStage stage, long osErrno = 0, std::string detail = {}) {
  throw Failed{TransportFailure{code, stage, osErrno, std::move(detail), {}}};
}

struct Url {
  bool https = true;
  std::string host;  // as written, brackets kept for an IPv6 literal
  int port = 443;
  std::string target;  // path and query exactly as they stand
  std::string path;    // path alone, for cookies
};

// Splits an absolute http(s) URL. Nothing after the host is encoded, decoded or normalised.
// Control characters and blanks are refused: they would let a URL given by the service write
// lines of its own into the request.
Url parseUrl(const std::string& url) {
  const auto invalid = [] { fail(CURLE_URL_MALFORMAT, TransferStage::Connect, 0, "Invalid URL."); };
  Url u;
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) invalid();
  const std::string scheme = lower(url.substr(0, schemeEnd));
  if (scheme == "https") {
    u.https = true;
  } else if (scheme == "http") {
    u.https = false;
  } else {
    fail(CURLE_UNSUPPORTED_PROTOCOL, TransferStage::Connect, 0, "Unknown protocol: " + scheme);
  }
  if (std::any_of(url.begin(), url.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7F; })) invalid();
  const auto authorityBegin = schemeEnd + 3;
  const auto authorityEnd = url.find_first_of("/?#", authorityBegin);
  const std::string authority = url.substr(authorityBegin, authorityEnd - authorityBegin);
  if (authority.empty() || authority.find('@') != std::string::npos) invalid();

  std::string portText;
  if (authority.front() == '[') {
    const auto close = authority.find(']');
    if (close == std::string::npos) invalid();
    u.host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') invalid();
      portText = authority.substr(close + 2);
    }
  } else {
    const auto colon = authority.find(':');
    u.host = authority.substr(0, colon);
    if (colon != std::string::npos) portText = authority.substr(colon + 1);
  }
  if (u.host.empty() || u.host == "[]") invalid();
  if (!portText.empty()) {
    if (portText.size() > 5 || !allDigits(portText)) invalid();
    u.port = std::stoi(portText);
    if (u.port < 1 || u.port > 65535) invalid();
  }

  std::string rest = authorityEnd == std::string::npos ? std::string() : url.substr(authorityEnd);
  rest = rest.substr(0, rest.find('#'));  // a fragment never goes on the wire
  if (rest.empty() || rest.front() == '?') rest = "/" + rest;
  u.target = rest;
  u.path = rest.substr(0, rest.find('?'));
  return u;
}

std::string readFile(const QString& path, bool& ok) {
  QFile f(path);
  ok = f.open(QIODevice::ReadOnly);
  return ok ? f.readAll().toStdString() : std::string();
}

QString decodeBody(const std::string& body, const std::string& contentType) {
  std::string charset;
  const std::string type = lower(contentType);
  if (const auto at = type.find("charset="); at != std::string::npos) {
    charset = trim(type.substr(at + 8, type.find(';', at) - at - 8));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
  }
  if (!charset.empty()) {
    QStringDecoder decoder(charset.c_str());
    if (decoder.isValid()) return decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
  }
  return QString::fromLatin1(body.data(), qsizetype(body.size()));
}

}  // namespace

void TransferEvents::waiting() { QCoreApplication::processEvents(); }

struct HttpClient::Impl {
  enum class Got { Data, Closed, Cut };
  enum class Framing { None, Chunked, Sized, UntilClose };

  struct Head {
    std::string statusLine;
    int code = 0;
    bool http10 = false;
    bool connectionClose = false;
    bool keepAlive = false;
    bool chunked = false;
    std::optional<std::uint64_t> contentLength;
    std::string contentType;
    std::vector<std::string> cookies;
  };

  CurlHandle curl;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  TransferEvents* events = nullptr;
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 30000;
  QString caFile;
  X509StoreHandle trustStore;

  std::vector<std::pair<std::string, std::string>> custom;
  CookieJar cookies;
  int statusCode = -1;
  std::string statusLine;

  // The one connection.
  bool connected = false;
  bool connHttps = false;
  std::string connHost;
  int connPort = 0;
  curl_socket_t sock = CURL_SOCKET_BAD;
  std::string received;  // bytes read from the connection and not yet taken

  bool inRequest = false;
  bool inCurl = false;  // inside curl_easy_perform (connecting)
  bool cut = false;     // the connection was closed by disconnect() during this request
  bool abortConnect = false;

  // --- connection ---

  // Bytes already received stay readable after a close (the answer of a cut request may lie
  // there whole); a new connection starts without them.
  void close() {
    curl.reset();
    connected = false;
    sock = CURL_SOCKET_BAD;
  }

  // The trusted roots, read once for the client's life: the system's bundle and the settings'
  // extra file. Every TLS connection verifies against this one store.
  X509_STORE* trustedRoots() {
    if (!trustStore) {
      X509StoreHandle store(X509_STORE_new());
      if (!store) fail(CURLE_OUT_OF_MEMORY, TransferStage::Connect);
      // Like libcurl's own store: a certificate of the bundle is trusted even when it is not a root.
      X509_STORE_set_flags(store.get(), X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
      CurlHandle probe(curl_easy_init());
      char* systemPath = nullptr;
      if (probe && curl_easy_getinfo(probe.get(), CURLINFO_CAINFO, &systemPath) == CURLE_OK && systemPath) {
        bool ok = false;
        addPemCertificates(store.get(), readFile(QString::fromLocal8Bit(systemPath), ok));
      }
      if (!caFile.isEmpty()) {
        bool ok = false;
        const std::string extra = readFile(caFile, ok);
        if (!ok || addPemCertificates(store.get(), extra) == 0)
          fail(CURLE_SSL_CACERT_BADFILE, TransferStage::Connect, 0,
               "no certificate could be read from the CA file " + caFile.toStdString());
      }
      trustStore = std::move(store);
    }
    return trustStore.get();
  }

  static CURLcode onSslContext(CURL*, void* sslContext, void* self) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(sslContext), static_cast<Impl*>(self)->trustStore.get());
    return CURLE_OK;
  }

  static int onProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* impl = static_cast<Impl*>(self);
    if (impl->events) impl->events->waiting();
    return impl->abortConnect ? 1 : 0;
  }

  void connect(const Url& u) {
    close();
    received.clear();
    curl.reset(curl_easy_init());
    if (!curl) fail(CURLE_OUT_OF_MEMORY, TransferStage::Connect);
    errorBuffer[0] = '\0';
    CURL* c = curl.get();
    const std::string address =
        std::string(u.https ? "https://" : "http://") + u.host + ":" + std::to_string(u.port) + "/";
    curl_easy_setopt(c, CURLOPT_URL, address.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECT_ONLY, 1L);
    curl_easy_setopt(c, CURLOPT_MAXCONNECTS, 1L);
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Impl::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    if (u.https) {
      curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
      trustedRoots();
      curl_easy_setopt(c, CURLOPT_CAINFO, nullptr);
      curl_easy_setopt(c, CURLOPT_CAPATH, nullptr);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Impl::onSslContext);
      curl_easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    }

    abortConnect = false;
    inCurl = true;
    const CURLcode rc = curl_easy_perform(c);
    inCurl = false;
    if (rc != CURLE_OK) {
      long osErrno = 0;
      curl_easy_getinfo(c, CURLINFO_OS_ERRNO, &osErrno);
      const std::string detail = errorBuffer;
      const bool aborted = abortConnect;
      close();
      if (aborted) {
        cut = true;
        fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Connect);
      }
      fail(rc, TransferStage::Connect, osErrno, detail);
    }
    curl_easy_getinfo(c, CURLINFO_ACTIVESOCKET, &sock);
    connected = true;
    connHttps = u.https;
    connHost = lower(u.host);
    connPort = u.port;
  }

  // A kept connection is used again only while the service has not closed it meanwhile.
  bool stillOpen() {
    if (!received.empty()) return false;
    pollfd p{sock, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return true;
    char byte;
    std::size_t n = 0;
    // A TLS record that is not data (a session ticket) leaves the connection usable.
    return curl_easy_recv(curl.get(), &byte, 1, &n) == CURLE_AGAIN;
  }

  void ensureConnection(const Url& u) {
    if (connected && (connHttps != u.https || connHost != lower(u.host) || connPort != u.port)) close();
    if (connected && !stillOpen()) close();
    if (!connected) connect(u);
  }

  // Waits until the socket is ready for `events` or the wait slice passes; false on time-out.
  bool waitSocket(short what, Clock::time_point deadline) {
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      pollfd p{sock, what, 0};
      const int ready = poll(&p, 1, static_cast<int>(std::min<long long>(left, kWaitSliceMs)));
      if (ready != 0) return true;
      if (events) events->waiting();
      if (!connected) return true;  // closed meanwhile; the caller sees it
    }
  }

  long lastErrno() {
    long osErrno = 0;
    if (curl) curl_easy_getinfo(curl.get(), CURLINFO_OS_ERRNO, &osErrno);
    return osErrno;
  }

  void sendAll(const char* data, std::size_t size) {
    std::size_t done = 0;
    auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
    while (done < size) {
      if (!connected) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
      std::size_t n = 0;
      const CURLcode rc = curl_easy_send(curl.get(), data + done, size - done, &n);
      if (rc == CURLE_OK) {
        done += n;
        deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
      } else if (rc == CURLE_AGAIN) {
        if (!waitSocket(POLLOUT, deadline)) fail(CURLE_OPERATION_TIMEDOUT, TransferStage::Send);
      } else {
        fail(CURLE_SEND_ERROR, TransferStage::Send, lastErrno(), errorBuffer);
      }
    }
  }

  // Appends what the connection has (at most one piece), waiting up to the read time-out.
  Got receive(TransferStage stage) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(readTimeoutMs);
    char buf[kPiece];
    for (;;) {
      if (!connected) return Got::Cut;
      std::size_t n = 0;
      const CURLcode rc = curl_easy_recv(curl.get(), buf, sizeof buf, &n);
      if (rc == CURLE_OK) {
        if (n == 0) return Got::Closed;
        received.append(buf, n);
        return Got::Data;
      }
      if (rc != CURLE_AGAIN) {
        const long osErrno = lastErrno();
        // A TLS connection dropped without its closing message is a close all the same.
        if (osErrno == 0) return Got::Closed;
        fail(CURLE_RECV_ERROR, stage, osErrno, errorBuffer);
      }
      if (!waitSocket(POLLIN, deadline)) fail(CURLE_OPERATION_TIMEDOUT, stage);
    }
  }

  // --- events ---

  void begin(WorkMode mode, std::int64_t size) {
    if (events) events->workBegin(mode, size);
  }
  void work(WorkMode mode, std::int64_t count) {
    if (events) events->work(mode, count);
  }
  void end(WorkMode mode) {
    if (events) events->workEnd(mode);
  }

  // --- the request ---

  std::string buildHead(const std::string& method, const Url& u, std::optional<std::int64_t> bodySize) {
    std::vector<std::pair<std::string, std::string>> lines = custom;
    const auto own = [&lines](const std::string& name, const std::string& value) {
      const auto at =
          std::find_if(lines.begin(), lines.end(), [&](const auto& line) { return lower(line.first) == lower(name); });
      if (at != lines.end())
        at->second = value;
      else
        lines.emplace_back(name, value);
    };
    own("Host", u.port == 443 ? u.host : u.host + ":" + std::to_string(u.port));
    own("Accept", kAccept);
    own("User-Agent", kUserAgent);

    std::string head = method + " " + u.target + " HTTP/1.1\r\n";
    if (bodySize) head += "Content-Length: " + std::to_string(*bodySize) + "\r\n";
    for (const auto& [name, value] : lines) head += name + ": " + value + "\r\n";
    const std::string cookie = cookies.header(lower(u.host), u.path, u.https);
    if (!cookie.empty()) head += "Cookie: " + cookie + "\r\n";
    head += "\r\n";
    return head;
  }

  void sendBody(QIODevice* body, std::int64_t size) {
    std::optional<Failed> failure;
    begin(WorkMode::Write, size);
    try {
      std::int64_t count = 0;
      std::vector<char> buf(kPiece);
      while (count < size) {
        if (cut) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Send);
        const auto want = static_cast<qint64>(std::min<std::int64_t>(kPiece, size - count));
        const qint64 got = body->read(buf.data(), want);
        if (got <= 0)
          fail(CURLE_READ_ERROR, TransferStage::Send, 0,
               "Error reading the body: " + body->errorString().toStdString());
        sendAll(buf.data(), static_cast<std::size_t>(got));
        count += got;
        work(WorkMode::Write, count);
      }
    } catch (Failed& f) {
      failure = std::move(f);
    }
    end(WorkMode::Write);
    if (failure) throw *failure;
    // Stop after the last piece: the request fails when it would wait for the answer.
    if (cut) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Head);
  }

  // Takes one line (without CR LF) from what was received; false when no full line is there yet.
  bool takeLine(std::string& line, std::size_t& from) {
    const auto lf = received.find('\n', from);
    if (lf == std::string::npos) return false;
    line = received.substr(from, lf - from);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    from = lf + 1;
    return true;
  }

  Head readHead() {
    for (;;) {
      std::size_t from = 0;
      std::string line;
      Head head;
      bool complete = false;
      bool first = true;
      while (takeLine(line, from)) {
        if (first) {
          head.statusLine = line;
          first = false;
          continue;
        }
        if (line.empty()) {
          complete = true;
          break;
        }
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = lower(trim(line.substr(0, colon)));
        const std::string value = trim(line.substr(colon + 1));
        if (name == "content-length") {
          if (!value.empty() && allDigits(value) && value.size() < 19) head.contentLength = std::stoull(value);
        } else if (name == "transfer-encoding") {
          const std::string v = lower(value);
          head.chunked = v.size() >= 7 && v.compare(v.size() - 7, 7, "chunked") == 0;
        } else if (name == "connection") {
          const std::string v = lower(value);
          head.connectionClose = v.find("close") != std::string::npos;
          head.keepAlive = v.find("keep-alive") != std::string::npos;
        } else if (name == "content-type") {
          head.contentType = value;
        } else if (name == "set-cookie") {
          head.cookies.push_back(value);
        }
      }
      if (!complete) {
        if (received.size() > kMaxHead)
          fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, 0, "The answer's header is too large.");
        switch (receive(TransferStage::Head)) {
          case Got::Data:
            continue;
          case Got::Closed:
            fail(CURLE_GOT_NOTHING, TransferStage::Head);
          case Got::Cut:
            fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Head);
        }
      }
      received.erase(0, from);

      const std::string& s = head.statusLine;
      if (s.size() < 12 || s.compare(0, 5, "HTTP/") != 0 || s[8] != ' ' || !std::isdigit((unsigned char)s[9]) ||
          !std::isdigit((unsigned char)s[10]) || !std::isdigit((unsigned char)s[11]) || (s.size() > 12 && s[12] != ' '))
        fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, 0, "Invalid status line: " + s);
      head.code = std::stoi(s.substr(9, 3));
      head.http10 = s.compare(0, 8, "HTTP/1.0") == 0;
      if (head.code / 100 == 1 && head.code != 101) continue;  // an interim answer; the real one follows
      statusLine = head.statusLine;
      statusCode = head.code;
      return head;
    }
  }

  // Reads the body as the head frames it, raising the reading events. Returns true when the
  // connection may carry the next request.
  bool readBody(const Head& head, std::string& body) {
    Framing framing = Framing::UntilClose;
    if (head.code / 100 == 1 || head.code == 204 || head.code == 304 || (head.contentLength == 0 && !head.chunked))
      framing = Framing::None;
    else if (head.chunked)
      framing = Framing::Chunked;
    else if (head.contentLength)
      framing = Framing::Sized;
    if (framing == Framing::None) return true;

    const std::uint64_t size = framing == Framing::Sized ? *head.contentLength : 0;
    ChunkedDecoder chunks;
    std::int64_t count = 0;
    bool complete = false;
    std::optional<Failed> failure;

    begin(WorkMode::Read, static_cast<std::int64_t>(size));
    try {
      // After Stop, what had already arrived is still taken; nothing more is read.
      while (!complete) {
        if (received.empty()) {
          if (cut) break;
          const Got got = receive(TransferStage::Body);
          if (got == Got::Cut) break;
          if (got == Got::Closed) {
            // A body without announced length ends here; an announced one is taken as it is.
            if (framing == Framing::Chunked) fail(CURLE_PARTIAL_FILE, TransferStage::Body);
            close();
            break;
          }
        }
        std::size_t take = std::min(received.size(), kPiece);
        if (framing == Framing::Sized) take = std::min<std::uint64_t>(take, size - std::uint64_t(count));
        if (framing == Framing::Chunked) {
          take = chunks.feed(received.data(), take, body);
          if (chunks.failed()) fail(CURLE_RECV_ERROR, TransferStage::Body, 0, "Invalid chunk in the answer's body.");
          complete = chunks.done();
        } else {
          body.append(received, 0, take);
        }
        received.erase(0, take);
        count += static_cast<std::int64_t>(take);
        if (framing == Framing::Sized && std::uint64_t(count) == size) complete = true;
        work(WorkMode::Read, count);
      }
      // Stop cut a chunked body before its end: there is no telling how much is missing.
      if (cut && !complete && framing == Framing::Chunked) fail(CURLE_ABORTED_BY_CALLBACK, TransferStage::Body);
    } catch (Failed& f) {
      failure = std::move(f);
    }
    end(WorkMode::Read);
    if (failure) throw *failure;
    return complete && framing != Framing::UntilClose;
  }

  QString perform(const std::string& method, const std::string& url, QIODevice* body) {
    if (inRequest) {
      TransportFailure refused{CURLE_RECURSIVE_API_CALL, TransferStage::Connect, 0, {}, {}};
      throw HttpError(failureText(refused));
    }
    inRequest = true;
    cut = false;
    struct Leave {
      Impl* impl;
      ~Leave() { impl->inRequest = false; }
    } leave{this};

    try {
      const Url u = parseUrl(url);
      for (const auto& [name, value] : custom)
        if (hasControl(name) || hasControl(value))
          fail(CURLE_BAD_FUNCTION_ARGUMENT, TransferStage::Connect, 0, "Invalid header line: " + name);
      std::optional<std::int64_t> bodySize;
      if (method == "PUT") {
        bodySize = 0;
        if (body) {
          if (!body->isOpen() || !body->isReadable() || body->isSequential() || !body->seek(0))
            fail(CURLE_READ_ERROR, TransferStage::Connect, 0, "The body cannot be read from its start.");
          bodySize = body->size();
        }
      }
      const std::string head = buildHead(method, u, bodySize);
      ensureConnection(u);
      sendAll(head.data(), head.size());
      if (bodySize) sendBody(body, *bodySize);

      const Head answer = readHead();
      for (const std::string& cookie : answer.cookies) cookies.store(cookie, lower(u.host), u.path);
      std::string content;
      const bool reusable = readBody(answer, content);
      if (!reusable || cut || answer.connectionClose || (answer.http10 && !answer.keepAlive) || !received.empty()) {
        close();
        received.clear();
      }

      if (answer.code / 100 != 2) {
        TransportFailure refused{CURLE_HTTP_RETURNED_ERROR, TransferStage::Head, 0, {}, answer.statusLine};
        throw HttpError(failureText(refused));
      }
      return decodeBody(content, answer.contentType);
    } catch (const Failed& f) {
      // A broken connection is never used again; the next request opens a new one.
      close();
      received.clear();
      throw HttpError(failureText(f.failure));
    }
  }
};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

HttpClient::~HttpClient() = default;

void HttpClient::setConnectTimeout(int milliseconds) { m_impl->connectTimeoutMs = milliseconds; }
void HttpClient::setReadTimeout(int milliseconds) { m_impl->readTimeoutMs = milliseconds; }

void HttpClient::setCaFile(const QString& path) {
  m_impl->caFile = path;
  m_impl->trustStore.reset();
}

void HttpClient::setEvents(TransferEvents* events) { m_impl->events = events; }

void HttpClient::clearCustomHeaders() { m_impl->custom.clear(); }

void HttpClient::addCustomHeader(const std::string& name, const std::string& value) {
  m_impl->custom.emplace_back(name, value);
}

QString HttpClient::get(const std::string& url) { return m_impl->perform("GET", url, nullptr); }
QString HttpClient::put(const std::string& url, QIODevice* body) { return m_impl->perform("PUT", url, body); }

int HttpClient::responseCode() const { return m_impl->statusCode; }
std::string HttpClient::responseStatusLine() const { return m_impl->statusLine; }

void HttpClient::disconnect() {
  if (m_impl->inRequest) m_impl->cut = true;
  // Inside libcurl (still connecting) the handle must not be freed: the connect is abandoned
  // at libcurl's next progress call instead.
  if (m_impl->inCurl) {
    m_impl->abortConnect = true;
    return;
  }
  m_impl->close();
}

bool HttpClient::busy() const { return m_impl->inRequest; }

}  // namespace diskferry
