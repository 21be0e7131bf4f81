#pragma once

#include <curl/curl.h>

#include "net/handles.h"

namespace diskferry {

// The TLS sessions of one HTTP client, kept between its connections: a connection made again to a
// host seen before resumes the session of the last one (a TLS 1.3 ticket, a TLS 1.2 ticket or
// session id) instead of a full handshake with the certificate chain.
//
// libcurl keeps and looks up the sessions; a session is offered only to the scheme, host name and
// port it was made with, and only under the same TLS options (version, verification switches, CA
// file and path). The client's own trust (the system's roots plus [tls] ca_file, put into each TLS
// context by a callback) is not part of that key, so the owner forgets every session whenever its
// trust changes.
class TlsSessions {
 public:
  TlsSessions();

  // Lets a handle resume the sessions kept here and keep its own. Set before the handle connects;
  // the handle must be freed before this object is, or before forget().
  void shareWith(CURL* handle) const { curl_easy_setopt(handle, CURLOPT_SHARE, m_share.get()); }

  // Drops every session kept so far. No handle may be sharing them any more.
  void forget();

 private:
  CurlShare m_share;
};

}  // namespace diskferry
