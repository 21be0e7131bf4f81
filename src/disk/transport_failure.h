#pragma once

#include <curl/curl.h>

#include <string>

namespace diskferry {

// Where in a request a failure happened; the same code reads differently in different places
// (a time-out while connecting is not one while reading).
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

// The one place where a failure becomes the text the user reads ("Read timed out.",
// "Socket Error # 111" CR LF "Connection refused", a status line as received, ...).
std::string failureText(const TransportFailure& failure);

}  // namespace diskferry
