#include "http/transport_context.h"

#include <utility>

namespace diskferry {

void TransportContext::setCaFile(const QString& path) {
  m_caFile = path;
  m_trust.reset();
  // A session verified under the old trust would let a new connection skip checking its chain anew.
  m_sessions.forget();
  // Set, the trust is soon used: its roots are read meanwhile.
  trust().readRootsAhead();
}

TrustStore& TransportContext::trust() {
  if (!m_trust) m_trust.emplace(m_caFile);
  return *m_trust;
}

TransportContext::Renewal TransportContext::renewedAuthorization(const std::string& refused, std::string& renewed) {
  if (!renewAuthorization) return Renewal::None;
  if (m_refused.contains(refused)) {
    renewed = m_renewed;
    return Renewal::Renewed;
  }
  // The renewal may let the thread handle its events meanwhile, and other requests end in them.
  if (m_renewing) return Renewal::UnderWay;
  m_renewing = true;
  const struct Leave {
    bool& renewing;
    ~Leave() { renewing = false; }
  } leave{m_renewing};
  std::optional<std::string> fresh = renewAuthorization(refused);
  if (!fresh || *fresh == refused) return Renewal::None;
  m_refused.insert(refused);
  m_renewed = std::move(*fresh);
  renewed = m_renewed;
  return Renewal::Renewed;
}

const std::string& TransportContext::authorizationFor(const std::string& value) const {
  return m_refused.contains(value) ? m_renewed : value;
}

void TransportContext::connectEnded(const TransportFailure* failure) {
  m_reached = m_reached || !failure;
  if (m_reached)
    m_nothingReached.reset();
  else
    m_nothingReached = *failure;
}

}  // namespace diskferry
