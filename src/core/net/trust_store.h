#pragma once

#include <openssl/ssl.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <future>
#include <string>

#include "net/handles.h"

namespace diskferry {

// The one rule for whom the program trusts over TLS: the system's roots plus the PEM file of
// [tls] ca_file. The transport and the token request verify their peers against it; the sign-in
// page, whose engine checks the system's roots itself, asks it about the CA file's part.
// A chain must end at a certificate of the roots that is a root itself: a server certificate or
// an intermediate put into the CA file vouches for nothing.
class TrustStore {
 public:
  // Reads the CA file now (an empty path: none is configured); the system's roots are read when a
  // TLS context first needs them, or from readRootsAhead() on.
  explicit TrustStore(const QString& caFile);
  ~TrustStore();
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Starts reading the system's roots on a thread of their own, so that the first TLS connection does
  // not hold the thread that makes it (a window's) while some hundred certificates are decoded.
  void readRootsAhead();
  // False while the roots read ahead are still being read.
  bool rootsRead() const { return awaitRoots(std::chrono::milliseconds(0)); }
  // Waits at most this long for the roots read ahead; true once they are read.
  bool awaitRoots(std::chrono::milliseconds most) const;

  // Empty when the CA file could be read and holds a certificate, or when none is configured;
  // otherwise what is wrong with it ("the CA file /x/ca.pem cannot be read").
  const std::string& problem() const { return m_problem; }

  // Makes a TLS context verify its peer against the system's roots plus the CA file; false (and
  // nothing changed) when the CA file has a problem or the roots cannot be had.
  bool applyTo(SSL_CTX* context);

  // For a page whose engine found no system root for it: true when the presented chain (DER, the
  // server's own certificate first) leads to a CA of the CA file, is valid now and names host.
  bool caFileVouchesFor(const QList<QByteArray>& derChain, const QString& host) const;

 private:
  QString m_caFile;
  std::string m_caPem;
  std::string m_problem;
  std::future<X509StoreHandle> m_rootsAhead;
  X509StoreHandle m_roots;
};

}  // namespace diskferry
