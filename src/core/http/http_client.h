#pragma once

#include <QString>
#include <memory>
#include <string>

#include "http/response_reader.h"
#include "http/transfer_events.h"
#include "http/transport_failure.h"

class QIODevice;

namespace diskferry {

class Engine;
class RunControl;
class TransportContext;

// The one HTTP/1.1 client that carries every disk request (idHTTP): its engine (http/engine.h) owns
// every request in flight, its own blocking ones and those of a copy run beside them, on one pool of
// connections. A blocking request is a loop around the engine: it starts the request and lets the
// thread handle its events until the request has ended, Pause holding it at its transfer events and
// Stop cutting it wherever it stands. It keeps a custom header list, and the transport context
// (time-outs, trust, TLS sessions, cookies, run control) that every request of its engine shares.
class HttpClient {
 public:
  HttpClient();
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  void setConnectTimeout(int milliseconds);
  void setReadTimeout(int milliseconds);
  // A PEM bundle trusted beside the system's roots; empty for the system's roots alone. Closes the
  // kept connections and forgets the TLS sessions made so far; not while a request is in flight.
  void setCaFile(const QString& path);
  void setEvents(TransferEvents* events);
  TransferEvents* events() const;
  // The Stop and Pause every request hears; the client's own until one is set.
  void setRunControl(RunControl* control);
  RunControl& runControl() const;
  // What every request shares, and the engine that carries them all.
  TransportContext& context() const;
  Engine& engine() const;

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

  // While a request is in progress (from inside its transfer events): closes its connection, and it
  // ends as a cut connection does; the idle connections stay. Otherwise: lets every idle connection go.
  void disconnect();

  // True while a request is in progress; a request started meanwhile (from inside one of the
  // transfer events) is refused without touching the connection in use.
  bool busy() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace diskferry
