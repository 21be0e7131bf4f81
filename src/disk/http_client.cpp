#include "disk/http_client.h"

namespace diskferry {

struct HttpClient::Impl {};

HttpClient::HttpClient() : m_impl(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;
void HttpClient::setConnectTimeout(int) {}
void HttpClient::setReadTimeout(int) {}
void HttpClient::setCaFile(const QString&) {}
void HttpClient::setEvents(TransferEvents*) {}
void HttpClient::clearCustomHeaders() {}
void HttpClient::addCustomHeader(const std::string&, const std::string&) {}
QString HttpClient::get(const std::string&) { throw HttpError("not available"); }
QString HttpClient::put(const std::string&, QIODevice*) { throw HttpError("not available"); }
int HttpClient::responseCode() const { return -1; }
std::string HttpClient::responseStatusLine() const { return {}; }
void HttpClient::disconnect() {}

}  // namespace diskferry
