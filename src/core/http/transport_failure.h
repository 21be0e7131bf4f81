#pragma once

#include <curl/curl.h>

#include <stdexcept>
#include <string>
#include <utility>

namespace diskferry {

// Where in a request a failure happened; the same code reads differently in different places
// (a time-out while connecting is not one while reading). Head is the wait for the answer's head,
// which begins once the whole request, its body included, has gone out.
enum class TransferStage { Connect, Send, Head, Body };

// Everything a failure text is made of: libcurl's code, where it happened, the system's error
// number, libcurl's or the TLS library's own description, and the status line of a refused request.
struct TransportFailure {
  CURLcode code = CURLE_OK;
  TransferStage stage = TransferStage::Connect;
  long osErrno = 0;
  std::string detail;
  std::string statusLine;
};

// A read time-out while the answer's head was awaited: the service had every byte of the request
// and did not answer in time. An upload may have landed all the same (the service may hold its
// answer while it processes a large file); only the service can tell.
inline bool answerOverdue(const TransportFailure& failure) {
  return failure.code == CURLE_OPERATION_TIMEDOUT && failure.stage == TransferStage::Head;
}

// The host was not reached at all: its name did not resolve, or the connect was refused or found no
// route. Nothing of the request went out; the network or the service may be back a moment later.
inline bool hostUnreachable(const TransportFailure& failure) {
  return failure.code == CURLE_COULDNT_RESOLVE_HOST || failure.code == CURLE_COULDNT_CONNECT;
}

// The one place where a failure becomes the text the user reads ("Read timed out.",
// "Socket Error # 111" CR LF "Connection refused", a status line as received, ...).
std::string failureText(const TransportFailure& failure);

// A failed request; what() is the failure text in UTF-8 (a status line as received, or the
// transport's message). failure() tells what went wrong where, for callers that act on the kind:
// its code is CURLE_HTTP_RETURNED_ERROR with status() the refused answer's status (and its
// Retry-After value, if any), or the transport's own code (a time-out, a reset, a cut connection)
// with status() 0.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const TransportFailure& failure, int status = 0, std::string retryAfter = {})
      : std::runtime_error(failureText(failure)), m_failure(failure), m_status(status),
        m_retryAfter(std::move(retryAfter)) {}
  // A request refused before it went out, for a reason of the caller's.
  explicit HttpError(const std::string& text) : std::runtime_error(text) {}

  const TransportFailure& failure() const { return m_failure; }
  int status() const { return m_status; }
  const std::string& retryAfter() const { return m_retryAfter; }

 private:
  TransportFailure m_failure;
  int m_status = 0;
  std::string m_retryAfter;
};

}  // namespace diskferry
