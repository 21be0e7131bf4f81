#include "http/transport_context.h"

namespace diskferry {

void TransportContext::setCaFile(const QString& path) {
  m_caFile = path;
  m_trust.reset();
  // A session verified under the old trust would let a new connection skip checking its chain anew.
  m_sessions.forget();
}

TrustStore& TransportContext::trust() {
  if (!m_trust) m_trust.emplace(m_caFile);
  return *m_trust;
}

}  // namespace diskferry
