#pragma once

#include <curl/curl.h>

#include <string>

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

// The one place where a failure becomes the text the user reads ("Read timed out.",
// "Socket Error # 111" CR LF "Connection refused", a status line as received, ...).
std::string failureText(const TransportFailure& failure);

}  // namespace diskferry
