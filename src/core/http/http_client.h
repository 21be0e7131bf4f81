#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "http/response_reader.h"
#include "http/transport_failure.h"

class QIODevice;

namespace diskferry {

class RunControl;

enum class WorkMode { Read, Write };

// What the owner of the client does on its transfer events. The events fire on the caller's
// thread from inside a running request.
class TransferEvents {
 public:
  virtual ~TransferEvents() = default;
  virtual void workBegin(WorkMode mode, std::int64_t workCountMax) = 0;
  virtual void work(WorkMode mode, std::int64_t workCount) = 0;
  virtual void workEnd(WorkMode mode) = 0;
  // Called every few tens of milliseconds while a request waits with no data moving (connecting,
  // waiting for the answer), outside the three events. By default it lets the thread process its
  // pending events, so that a window stays responsive however long the service keeps silent.
  virtual void waiting();
};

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

// The one HTTP/1.1 client that carries every disk request (idHTTP): kept connections (one per scheme,
// host and port, at most two: the API host's and the current upload host's; a third closes the one
// that has waited longest), the TLS sessions that a connection made again to a host resumes, a custom
// header list, cookies, the two time-outs and the transfer events.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void setConnectTimeout(int milliseconds);
  void setReadTimeout(int milliseconds);
  // A PEM bundle trusted beside the system's roots; empty for the system's roots alone. Closes the
  // kept connections and forgets the TLS sessions made so far; not from inside a request.
  void setCaFile(const QString& path);
  void setEvents(TransferEvents* events);
  TransferEvents* events() const;
  // The Stop and Pause its requests honour: its own until another is lent to it.
  void setRunControl(RunControl* control);
  RunControl& runControl() const;
  // How a request waits for its socket: up to timeoutMs for it to be ready for `what` (POLLIN or
  // POLLOUT), true when it is. Unset, the wait is a plain poll, and the thread's other events are
  // handled only between its slices; a run with requests beside the client's (a parallel copy
  // run's lanes) waits in the thread's event loop instead, so that theirs go on meanwhile.
  using SocketWait = std::function<bool(int socket, short what, int timeoutMs)>;
  void setSocketWait(SocketWait wait);
  // What requests made beside the client (a parallel copy run's lanes) take over from it.
  int connectTimeout() const;
  int readTimeout() const;
  QString caFile() const;

  void clearCustomHeaders();
  void addCustomHeader(const std::string& name, const std::string& value);

  // Both throw HttpError on failure and return the response body decoded as text. answerBody says
  // how much of it the caller keeps (by default 1 MiB; a longer body fails the request).
  QString get(const std::string& url, AnswerBody answerBody = {});
  // body == nullptr sends an empty body; otherwise the device is read from its start.
  QString put(const std::string& url, QIODevice* body, AnswerBody answerBody = {});

  // The last response's status code, -1 while the client has read none.
  int responseCode() const;
  std::string responseStatusLine() const;

  // From inside a transfer event: closes the connection of the request in progress, which then
  // ends as a cut connection does; the other kept connection stays. Outside a request: closes every
  // kept connection.
  void disconnect();

  // True while a request is in progress; a request started meanwhile (from inside one of the
  // transfer events) is refused without touching the connection in use.
  bool busy() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace diskferry
