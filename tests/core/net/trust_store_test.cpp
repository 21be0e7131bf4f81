/*
 * Puts the same certificates before the two ways a TrustStore judges them: applied to an OpenSSL
 * context for a real handshake with a local server, and asked directly about a chain in DER form.
 * Test CAs issue the server's identity, and CA files are written to a temporary directory. Each
 * table row builds a fresh store from one file and holds both verdicts against the same
 * expectation. Files that yield no certificate are tested separately, along with the text of the
 * problem they cause.
 */
#include "net/trust_store.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QSslCertificate>
#include <QTemporaryDir>

#include "fixtures/raw_server.h"

namespace diskferry {
namespace {

using test::RawServer;
using test::TestCa;
using test::TlsIdentity;

// The file is flushed and closed when the function returns, so a store can read it at once. A name
// used twice in one directory overwrites the earlier file.
QString writeFile(const QTemporaryDir& dir, const char* name, const std::string& text) {
  const QString path = dir.filePath(QLatin1String(name));
  QFile file(path);
  file.open(QIODevice::WriteOnly);
  file.write(text.data(), qint64(text.size()));
  return path;
}

// Keeps the order of the certificates in the PEM text; text without a certificate gives an empty
// list.
QList<QByteArray> derChainOf(const std::string& pem) {
  QList<QByteArray> chain;
  for (const QSslCertificate& cert : QSslCertificate::fromData(QByteArray::fromStdString(pem), QSsl::Pem))
    chain << cert.toDer();
  return chain;
}

// A TLS handshake with the server under a context the store was applied to, as the transport and
// the token request make it.
bool handshakeTrusted(TrustStore& trust, int port, const std::string& host) {
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
  // A store that cannot be applied counts as no trust, and returning here leaves no socket to
  // close.
  if (!context || !trust.applyTo(context.get())) return false;
  // An OpenSSL client does not enforce verification by default: without this SSL_connect would
  // also succeed on a chain it could not verify.
  SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(std::uint16_t(port));
  // The connection goes to loopback whatever the host is. The host serves only as the name to
  // verify, so disk.example needs no lookup.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool trusted = false;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    SSL* ssl = SSL_new(context.get());
    SSL_set_fd(ssl, fd);
    SSL_set_tlsext_host_name(ssl, host.c_str());
    // Ties the verdict to the host. Without it a chain to a known root would be enough, and the
    // rows with another host or address would pass.
    SSL_set1_host(ssl, host.c_str());
    trusted = SSL_connect(ssl) == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
    // SSL_set_fd leaves the descriptor with the caller, so freeing the SSL object does not close
    // it.
    SSL_free(ssl);
  }
  ::close(fd);
  // A refused handshake leaves entries in the thread's OpenSSL error queue, which could be
  // mistaken for errors of the next row's connection.
  ERR_clear_error();
  return trusted;
}

// One rule for the wire (the transport, the token request) and the sign-in page: a chain is
// trusted when it leads to a root of the system or of the CA file and names the host. A server's
// own certificate put into the CA file vouches for nothing, on either side.
TEST(TrustStore, OneRuleForTheWireAndTheSignInPage) {
  QTemporaryDir dir;
  const TestCa ca;
  const TestCa stranger;
  const TlsIdentity identity = ca.issue("DNS:localhost,IP:127.0.0.1");
  const QString caFile = writeFile(dir, "ca.pem", ca.pem());
  const QString serverFile = writeFile(dir, "server.pem", identity.certPem);
  const QString strangerFile = writeFile(dir, "stranger.pem", stranger.pem());
  // The issuer comes second, so a store that read only the first certificate of a file would fail
  // the bundle row.
  const QString bundle = writeFile(dir, "bundle.pem", stranger.pem() + ca.pem());
  // The server gets a copy; the original is still needed for the chain below.
  RawServer server(std::make_unique<TlsIdentity>(identity));
  const QList<QByteArray> chain = derChainOf(identity.certPem);

  const struct {
    const char* what;
    QString caFile;
    std::string host;
    bool trusted;
  } rows[] = {
      {"the server's address", caFile, "127.0.0.1", true},
      {"its name", caFile, "localhost", true},
      {"the CA among others in the file", bundle, "localhost", true},
      {"another host", caFile, "disk.example", false},
      {"another address", caFile, "127.0.0.2", false},
      {"a CA file that is not the issuer", strangerFile, "localhost", false},
      {"the system's roots alone", "", "localhost", false},
      {"the server's own certificate as CA file", serverFile, "localhost", false},
  };
  for (const auto& row : rows) {
    TrustStore trust(row.caFile);
    // Also empty in the rows that are refused: a problem describes the file, not whether it
    // vouches for this server.
    EXPECT_EQ(trust.problem(), "") << row.what;
    EXPECT_EQ(handshakeTrusted(trust, server.port(), row.host), row.trusted) << row.what << " (wire)";
    EXPECT_EQ(trust.caFileVouchesFor(chain, QString::fromStdString(row.host)), row.trusted) << row.what << " (page)";
  }
}

TEST(TrustStore, ACaFileThatCannotServeIsAProblemAndTrustsNothing) {
  QTemporaryDir dir;
  const TestCa ca;
  // Names the very address asked for below, so a mismatched host cannot be the reason for a
  // refusal.
  const TlsIdentity identity = ca.issue("IP:127.0.0.1");
  const QString missing = dir.filePath(QStringLiteral("missing.pem"));
  const QString empty = writeFile(dir, "empty.pem", "no certificate here\n");
  const struct {
    const char* what;
    QString caFile;
    std::string problem;
  } rows[] = {
      {"a file that is not there", missing, "the CA file " + missing.toStdString() + " cannot be read"},
      {"a file without certificate", empty, "no certificate could be read from the CA file " + empty.toStdString()},
  };
  RawServer server(std::make_unique<TlsIdentity>(identity));
  for (const auto& row : rows) {
    TrustStore trust(row.caFile);
    EXPECT_EQ(trust.problem(), row.problem) << row.what;
    EXPECT_FALSE(handshakeTrusted(trust, server.port(), "127.0.0.1")) << row.what;
    EXPECT_FALSE(trust.caFileVouchesFor(derChainOf(identity.certPem), QStringLiteral("127.0.0.1"))) << row.what;
  }
  // A chain that is none is refused.
  EXPECT_FALSE(TrustStore(writeFile(dir, "ca.pem", ca.pem())).caFileVouchesFor({}, QStringLiteral("127.0.0.1")));
  // The CA file and its path are good here, so the refusal comes from the bytes that do not parse
  // as a certificate.
  EXPECT_FALSE(TrustStore(writeFile(dir, "ca2.pem", ca.pem()))
                   .caFileVouchesFor({QByteArray("not a certificate")}, QStringLiteral("127.0.0.1")));
}

}  // namespace
}  // namespace diskferry
