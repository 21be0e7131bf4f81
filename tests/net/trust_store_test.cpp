/*
 * Checks chainTrustedByCaFile() with a real certificate chain: the emulator creates a CA and a
 * server certificate, and a table varies chain, CA file and host around the combinations that must
 * be accepted.
 */
#include "net/ca_trust.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSslCertificate>

#include "support/emulator/emulator_fixture.h"

namespace diskferry {
namespace {

// Keeps the order of the certificates in the file. An unreadable file gives an empty list.
QList<QByteArray> derChainOf(const QString& pemFile) {
  QFile file(pemFile);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> chain;
  for (const QSslCertificate& cert : QSslCertificate::fromData(file.readAll(), QSsl::Pem)) chain << cert.toDer();
  return chain;
}

// The sign-in page accepts a certificate error only when the configured CA itself vouches for the
// server, for the very host the page was asked from.
TEST(CaTrust, OnlyTheConfiguredCaVouchesAndOnlyForTheNamedHost) {
  test::EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  const QString ca = emulator.caFile();
  const QString serverPem = QFileInfo(ca).dir().filePath("server.pem");
  const QList<QByteArray> chain = derChainOf(serverPem);
  // With an empty chain the refusing rows below could pass without testing what they name.
  ASSERT_FALSE(chain.isEmpty());

  // The first two rows are accepted; the refused ones that follow mostly change a single input of
  // the first, so a wrong result points to that input.
  const struct {
    const char* what;
    QList<QByteArray> chain;
    QString caFile;
    QString host;
    bool trusted;
  } rows[] = {
      {"the emulator's address", chain, ca, "127.0.0.1", true},
      {"its name", chain, ca, "localhost", true},
      {"another host", chain, ca, "disk.example", false},
      {"another address", chain, ca, "127.0.0.2", false},
      {"a CA file that is not the issuer", chain, "/etc/ssl/certs/ca-certificates.crt", "127.0.0.1", false},
      {"the server's own certificate as CA file", chain, serverPem, "127.0.0.1", false},
      {"no CA file configured", chain, "", "127.0.0.1", false},
      {"a CA file that is not there", chain, ca + ".missing", "127.0.0.1", false},
      {"no chain", {}, ca, "127.0.0.1", false},
      {"a chain that is not DER", {QByteArray("not a certificate")}, ca, "127.0.0.1", false},
  };
  for (const auto& row : rows)
    EXPECT_EQ(chainTrustedByCaFile(row.chain, row.caFile, row.host), row.trusted) << row.what;
}

}  // namespace
}  // namespace diskferry
