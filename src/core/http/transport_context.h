#pragma once

#include <QString>
#include <optional>

#include "http/cookie_jar.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

namespace diskferry {

class RunControl;

// What every request of one HTTP client shares with the lanes the client lends it to: the two
// time-outs, the one trust store with the TLS sessions verified under it (a connection made again to a
// host resumes its session, whichever of them made the first), the cookies, and the run control
// whose Pause and Stop every request honours at its transfer events. Its owner outlives every
// connection that shares its sessions.
class TransportContext {
 public:
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 30000;
  RunControl* control = nullptr;

  // A PEM bundle trusted beside the system's roots; empty for the system's roots alone. Forgets the
  // trust store and every TLS session made under the old trust: no connection that shares them may
  // be left.
  void setCaFile(const QString& path);
  const QString& caFile() const { return m_caFile; }
  // Read at the first TLS connection and kept until the CA file changes.
  TrustStore& trust();
  const TlsSessions& sessions() const { return m_sessions; }
  CookieJar& cookies() { return m_cookies; }

 private:
  QString m_caFile;
  std::optional<TrustStore> m_trust;
  TlsSessions m_sessions;
  CookieJar m_cookies;
};

}  // namespace diskferry
