#pragma once

#include <QString>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "http/cookie_jar.h"
#include "http/transport_failure.h"
#include "net/tls_sessions.h"
#include "net/trust_store.h"

namespace diskferry {

class RunControl;

// What every request of one HTTP client shares with the lanes the client lends it to: the two
// time-outs, the one trust store with the TLS sessions verified under it (a connection made again to a
// host resumes its session, whichever of them made the first), the cookies, and the run control
// whose Pause and Stop every request honours at its transfer events, the renewal of a refused
// Authorization header, and how the connects have gone. Its owner outlives every connection that
// shares its sessions.
class TransportContext {
 public:
  int connectTimeoutMs = 30000;
  int readTimeoutMs = 30000;
  RunControl* control = nullptr;

  // Asked when the service refuses a request (401) for the Authorization header it carried: the
  // header's value renewed, or nothing when it cannot be. Unset (the window), a 401 fails its request
  // as any other status does.
  std::function<std::optional<std::string>(const std::string& refused)> renewAuthorization;

  enum class Renewal {
    None,      // no renewal: the refusal stands
    Renewed,   // renewed: the request goes out again with it
    UnderWay,  // another request's renewal is under way: ask again once it has ended
  };
  // The value a request refused for its Authorization header goes out again with. Each refused value
  // is renewed once: requests that carried it side by side, refused later, go out again with the same
  // renewal, and the requests made since carry it at once (authorizationFor).
  Renewal renewedAuthorization(const std::string& refused, std::string& renewed);
  // The Authorization value a request goes out with: the latest renewal of a value refused before,
  // otherwise the value itself.
  const std::string& authorizationFor(const std::string& value) const;

  // A connect of these requests has ended: made (failure null) or failed.
  void connectEnded(const TransportFailure* failure);
  // Until a connection of these requests has been made: how the last connect failed (nothing before the
  // first has ended). A run that has reached no host yet tells an unreachable service this way.
  const std::optional<TransportFailure>& nothingReached() const { return m_nothingReached; }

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
  std::set<std::string, std::less<>> m_refused;  // Authorization values refused and renewed since
  std::string m_renewed;
  bool m_renewing = false;
  bool m_reached = false;
  std::optional<TransportFailure> m_nothingReached;
};

}  // namespace diskferry
