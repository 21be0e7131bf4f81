/*
 * Helpers around a connect-only libcurl handle: they set its options, check whether it can be
 * reused, read from it, and turn errors and response heads into failure values. setUpConnection()
 * comes before the connect, which is left to the caller; the other handle functions need a
 * connected handle. No state is kept here, so buffers, trust store and sessions belong to the
 * caller.
 */
#include "http/connection_setup.h"

#include <openssl/ssl.h>
#include <poll.h>

#include <QStringDecoder>
#include <algorithm>
#include <cctype>

#include "http/http_client.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

namespace diskferry {

namespace {

// Runs inside the handshake's setup; returning an error makes libcurl give up the connect instead
// of going on without the trust store.
CURLcode onSslContext(CURL*, void* sslContext, void* trust) {
  return static_cast<TrustStore*>(trust)->applyTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK
                                                                                     : CURLE_SSL_CACERT_BADFILE;
}

// Strips spaces and tabs only. A blank text gives an empty one, and past that check the
// last-character search always finds something.
std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

long osErrnoOf(CURL* handle) {
  long osErrno = 0;
  curl_easy_getinfo(handle, CURLINFO_OS_ERRNO, &osErrno);
  return osErrno;
}

}  // namespace

std::string lowerCase(std::string s) {
  // The unsigned char parameter matters: tolower is undefined for negative values, which bytes
  // above 127 would be where char is signed.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// A returned failure means the handle is only partly set up and must not be connected. libcurl
// keeps the pointers to the error buffer and the trust store, so both must outlive their use by
// the handle.
std::optional<TransportFailure> setUpConnection(CURL* h, const Url& u, const ConnectionSetup& setup) {
  const std::string address =
      std::string(u.https ? "https://" : "http://") + u.host + ":" + std::to_string(u.port) + "/";
  curl_easy_setopt(h, CURLOPT_URL, address.c_str());
  curl_easy_setopt(h, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(h, CURLOPT_MAXCONNECTS, 1L);
  curl_easy_setopt(h, CURLOPT_PROXY, "");
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(setup.connectTimeoutMs));
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, setup.errorBuffer);
  if (!u.https) return std::nullopt;
  // setup.trust must not be null for https, while setup.sessions may be; plain http needs neither.
  if (!setup.trust->problem().empty())
    return TransportFailure{CURLE_SSL_CACERT_BADFILE, TransferStage::Connect, 0, setup.trust->problem(), {}};
  curl_easy_setopt(h, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, &onSslContext);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, setup.trust);
  if (setup.sessions) setup.sessions->shareWith(h);
  return std::nullopt;
}

bool keptConnectionUsable(CURL* handle, curl_socket_t socket, const std::string& received) {
  if (!handle || !received.empty()) return false;
  pollfd p{socket, POLLIN, 0};
  if (poll(&p, 1, 0) <= 0) return true;
  char byte;
  std::size_t n = 0;
  // Only CURLE_AGAIN, a TLS record without data, leaves it usable. A byte that was read is lost,
  // so after false the connection cannot carry on.
  return curl_easy_recv(handle, &byte, 1, &n) == CURLE_AGAIN;
}

Received receiveSome(CURL* handle, char* buffer, std::size_t size, std::size_t& count, TransferStage stage,
                     const char* errorBuffer, TransportFailure& failure) {
  count = 0;
  const CURLcode rc = curl_easy_recv(handle, buffer, size, &count);
  // Success with zero bytes is the orderly end of the stream, not an empty read.
  if (rc == CURLE_OK) return count == 0 ? Received::Closed : Received::Data;
  if (rc == CURLE_AGAIN) return Received::Again;
  const long osErrno = osErrnoOf(handle);
  // A TLS connection dropped without its closing message is a close all the same.
  if (osErrno == 0) return Received::Closed;
  failure = TransportFailure{CURLE_RECV_ERROR, stage, osErrno, errorBuffer, {}};
  return Received::Failed;
}

TransportFailure sendFailure(CURL* handle, const char* errorBuffer) {
  return TransportFailure{CURLE_SEND_ERROR, TransferStage::Send, osErrnoOf(handle), errorBuffer, {}};
}

QString decodeBody(const std::string& body, const std::string& contentType) {
  std::string charset;
  const std::string type = lowerCase(contentType);
  if (const auto at = type.find("charset="); at != std::string::npos) {
    // In text/html; charset="UTF-8"; x=1 the name is found at 11 and the next semicolon at 26, so
    // 26 - 11 - 8 = 7 characters are taken, quotes included. Without a semicolon the length is
    // huge and substr stops at the end.
    charset = trim(type.substr(at + 8, type.find(';', at) - at - 8));
    if (charset.size() >= 2 && charset.front() == '"' && charset.back() == '"')
      charset = charset.substr(1, charset.size() - 2);
  }
  if (!charset.empty()) {
    QStringDecoder decoder(charset.c_str());
    if (decoder.isValid()) return decoder.decode(QByteArrayView(body.data(), qsizetype(body.size())));
  }
  // Reached with no charset or one Qt does not know. Latin-1 maps every byte to a character, so
  // this cannot fail.
  return QString::fromLatin1(body.data(), qsizetype(body.size()));
}

// Built from the head alone, so it can be made before any of the body is read.
HttpError refusedAnswer(const ResponseReader::Head& head) {
  return HttpError(TransportFailure{CURLE_HTTP_RETURNED_ERROR, TransferStage::Head, 0, {}, head.statusLine}, head.code,
                   head.retryAfter);
}

}  // namespace diskferry
