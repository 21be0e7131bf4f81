#pragma once

#include <poll.h>

#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "http/response_reader.h"
#include "http/transfer_events.h"
#include "http/transport_failure.h"

class QIODevice;

namespace diskferry {

class RunControl;
class TransportContext;

// The one HTTP/1.1 client that carries every disk request (idHTTP): a blocking loop around the one
// exchange (http/exchange.h), which waits for its socket, lets the thread handle its events between
// waits and holds the request while Pause holds it. It keeps one connection per scheme, host and port
// for the last two hosts (the API host's and the current upload host's), a custom header list, and the
// transport context (time-outs, trust, TLS sessions, cookies, run control) that it lends to the lanes
// of a copy run.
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
  // The Stop and Pause every request honours at its transfer events; the client's own inert one
  // until one is set.
  void setRunControl(RunControl* control);
  RunControl& runControl() const;
  // How a request waits for its sockets: like poll(), up to timeoutMs for one of them to be ready
  // (filling revents), the number of those that are. Unset, it is poll() itself, and the thread's other
  // events are handled only between its slices; a run with requests beside the client's (a parallel
  // copy run's lanes) waits in the thread's event loop instead, so that theirs go on meanwhile.
  using SocketWait = std::function<int(pollfd* sockets, std::size_t count, int timeoutMs)>;
  void setSocketWait(SocketWait wait);
  // What requests made beside the client (a parallel copy run's lanes) share with it.
  TransportContext& context() const;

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
