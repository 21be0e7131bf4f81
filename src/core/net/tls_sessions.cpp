#include "net/tls_sessions.h"

namespace diskferry {

namespace {

// The share is used from the client's one thread only, so it needs no lock callbacks.
CurlShare sessionShare() {
  CurlShare share(curl_share_init());
  if (share) curl_share_setopt(share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  return share;
}

}  // namespace

TlsSessions::TlsSessions() : m_share(sessionShare()) {}

void TlsSessions::forget() { m_share = sessionShare(); }

}  // namespace diskferry
