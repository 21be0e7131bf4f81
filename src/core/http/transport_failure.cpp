/*
 * Turns a TransportFailure into the text the user reads. The libcurl code picks the wording; for
 * time-outs and for send or receive errors the stage or the system's error number decides further.
 * Socket and TLS texts open with a fixed phrase and a CR LF, which joinedFailureBreaks looks for
 * literally, so a change of wording here must be made there too.
 */
#include "http/transport_failure.h"

#include <netdb.h>

#include <cerrno>
#include <cstring>

namespace diskferry {

namespace {

const std::string kClosed = "Connection Closed Gracefully.";

std::string socketError(long number, const std::string& description) {
  return "Socket Error # " + std::to_string(number) + "\r\n" + description;
}

std::string socketError(long number) { return socketError(number, std::strerror(static_cast<int>(number))); }

std::string sslError(const TransportFailure& f) {
  return "Error connecting with SSL.\r\n" + (f.detail.empty() ? std::string(curl_easy_strerror(f.code)) : f.detail);
}

}  // namespace

std::string failureText(const TransportFailure& f) {
  switch (f.code) {
    case CURLE_OK:
      return {};
    case CURLE_HTTP_RETURNED_ERROR:
      return f.statusLine;

    case CURLE_OPERATION_TIMEDOUT:
      if (f.stage == TransferStage::Connect) return "Connect timed out.";
      // A send that cannot go on is the socket's own time-out, not a wait for the service's data.
      if (f.stage == TransferStage::Send) return socketError(ETIMEDOUT);
      return "Read timed out.";

    // The service closed the connection (or Stop did) where more was due: before the status
    // line, while the body was being sent, inside a chunked body.
    case CURLE_GOT_NOTHING:
    case CURLE_ABORTED_BY_CALLBACK:
    case CURLE_PARTIAL_FILE:
      return kClosed;
    case CURLE_SEND_ERROR:
      // No error number, EPIPE and ECONNRESET while sending read as a plain close; another number
      // keeps its socket text.
      if (f.osErrno == 0 || f.osErrno == EPIPE || f.osErrno == ECONNRESET) return kClosed;
      return socketError(f.osErrno);
    case CURLE_RECV_ERROR:
      // Without an error number the stage decides: a cut while still connecting reads as a failed
      // TLS handshake, a later one as a close. Unlike in sending, a reset keeps its number here
      // (104 on Linux).
      if (f.osErrno == 0) return f.stage == TransferStage::Connect ? sslError(f) : kClosed;
      return socketError(f.osErrno);

    case CURLE_COULDNT_RESOLVE_HOST:
      // The resolver's number is no errno, so strerror could not describe it; with glibc it is
      // negative, -2.
      return socketError(EAI_NONAME, gai_strerror(EAI_NONAME));
    case CURLE_COULDNT_CONNECT:
      return socketError(f.osErrno != 0 ? f.osErrno : ECONNREFUSED);

    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
      return "Could not load SSL library.";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
      return sslError(f);

    case CURLE_RECURSIVE_API_CALL:
      return "Request refused: the HTTP client is already carrying another request.";

    default:
      return f.detail.empty() ? std::string(curl_easy_strerror(f.code)) : f.detail;
  }
}

}  // namespace diskferry
