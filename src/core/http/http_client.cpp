#include "http/http_client.h"

#include <mutex>
#include <optional>
#include <utility>

#include "http/engine.h"
#include "http/exchange.h"
#include "http/transport_context.h"
#include "shell/run_control.h"

namespace diskferry {

struct HttpClient::Impl {
  // Declared before the engine, whose connections share its TLS sessions, so that it outlives them.
  TransportContext context;
  RunControl ownControl;
  Engine engine{context};
  TransferEvents* events = nullptr;
  HeaderList custom;
  int statusCode = -1;
  std::string statusLine;
  bool inRequest = false;
  std::optional<Engine::Id> request;  // in progress

  Impl() {
    context.control = &ownControl;
    engine.controlChanged();
  }

  QString perform(std::string method, const std::string& url, QIODevice* body, AnswerBody answerBody) {
    if (inRequest) throw HttpError(TransportFailure{CURLE_RECURSIVE_API_CALL, TransferStage::Connect, 0, {}, {}});
    inRequest = true;
    const struct Leave {
      bool& inRequest;
      ~Leave() { inRequest = false; }
    } leave{inRequest};
    RequestAnswer answer =
        engine.perform(HttpRequest{std::move(method), url, custom, body, answerBody}, events, std::nullopt, &request);
    if (answer.status >= 0) {
      statusCode = answer.status;
      statusLine = answer.statusLine;
    }
    if (answer.error) throw *answer.error;
    return std::move(answer.text);
  }
};

HttpClient::HttpClient() {
  // Before the client's own libcurl objects (its session share) are made.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  m_impl = std::make_unique<Impl>();
}

HttpClient::~HttpClient() = default;

void HttpClient::setConnectTimeout(int milliseconds) { m_impl->context.connectTimeoutMs = milliseconds; }
void HttpClient::setReadTimeout(int milliseconds) { m_impl->context.readTimeoutMs = milliseconds; }

void HttpClient::setCaFile(const QString& path) {
  // What was verified against the old trust carries no request under the new one: neither a kept
  // connection nor a session that a new connection would resume without checking the chain again.
  m_impl->engine.closeConnections();
  m_impl->context.setCaFile(path);
}

void HttpClient::setEvents(TransferEvents* events) { m_impl->events = events; }
TransferEvents* HttpClient::events() const { return m_impl->events; }
void HttpClient::setRunControl(RunControl* control) {
  m_impl->context.control = control ? control : &m_impl->ownControl;
  m_impl->engine.controlChanged();
}
RunControl& HttpClient::runControl() const { return *m_impl->context.control; }
TransportContext& HttpClient::context() const { return m_impl->context; }
Engine& HttpClient::engine() const { return m_impl->engine; }

void HttpClient::clearCustomHeaders() { m_impl->custom.clear(); }

void HttpClient::addCustomHeader(const std::string& name, const std::string& value) {
  m_impl->custom.emplace_back(name, value);
}

QString HttpClient::get(const std::string& url, AnswerBody answerBody) {
  return m_impl->perform("GET", url, nullptr, answerBody);
}

QString HttpClient::put(const std::string& url, QIODevice* body, AnswerBody answerBody) {
  return m_impl->perform("PUT", url, body, answerBody);
}

int HttpClient::responseCode() const { return m_impl->statusCode; }
std::string HttpClient::responseStatusLine() const { return m_impl->statusLine; }

void HttpClient::disconnect() {
  Impl& d = *m_impl;
  // Only the request in progress is cut: the idle connections carry nothing meanwhile and stay for the
  // requests after it.
  if (d.request)
    d.engine.cut(*d.request);
  else if (!d.inRequest)
    d.engine.letIdleConnectionsGo();
}

bool HttpClient::busy() const { return m_impl->inRequest; }

}  // namespace diskferry
