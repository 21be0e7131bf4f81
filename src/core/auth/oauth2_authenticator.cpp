#include "auth/oauth2_authenticator.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QCoreApplication>
#include <QScopeGuard>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "config/settings.h"
#include "http/bounded_json.h"
#include "net/handles.h"
#include "net/trust_store.h"

namespace diskferry {

namespace {

bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The media type without its parameters, in lower case ("application/json; charset=utf-8" gives
// "application/json").
QString mediaType(const QString& contentType) {
  return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// A top-level member of a JSON answer as text: strings as they are, numbers and true/false as
// written; null, objects and arrays carry no usable value.
std::optional<QString> jsonMember(const rapidjson::Document& doc, const char* name) {
  const auto member = doc.FindMember(name);
  if (member == doc.MemberEnd()) return std::nullopt;
  const rapidjson::Value& value = member->value;
  if (value.IsString()) return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
  if (value.IsNumber() || value.IsBool()) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writeJson(value, writer);
    return QString::fromUtf8(text.GetString(), static_cast<qsizetype>(text.GetSize()));
  }
  return std::nullopt;
}

// "name=value" in a plain-text or HTML answer: the text after the first "name=" up to the next
// "&" or the end of the body.
std::optional<QString> formMember(const QString& body, const QString& name) {
  const QString key = name + QLatin1Char('=');
  const qsizetype at = body.indexOf(key);
  if (at < 0) return std::nullopt;
  const qsizetype from = at + key.size();
  const qsizetype end = body.indexOf(QLatin1Char('&'), from);
  return body.mid(from, end < 0 ? -1 : end - from);
}

// A token answer is a few hundred bytes; anything near this is no token answer, and is not held.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// No access token comes near this length; a longer one would go out in every disk request.
constexpr qsizetype kMaxTokenLength = 4096;
// libcurl's own limit when it follows redirects itself.
constexpr int kMaxRedirects = 30;
// How long one wait for the network lasts before the window handles its events again.
constexpr int kWaitSlice = 25;  // milliseconds

struct Exchange {
  std::string body;
  bool tooLarge = false;   // the answer's body passed kMaxAnswerBytes
  std::string statusLine;  // of the last response received, without its line end
  TrustStore* trust = nullptr;
  // When data last moved either way: each wait for the service is measured from there.
  std::chrono::steady_clock::time_point lastData;
  curl_off_t sent = 0;
  std::function<bool()> cancelled;
  bool wasCancelled = false;
};

size_t collectBody(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->lastData = std::chrono::steady_clock::now();
  if (exchange->body.size() + size * count > kMaxAnswerBytes) {
    exchange->tooLarge = true;
    return 0;  // ends the transfer
  }
  exchange->body.append(data, size * count);
  return size * count;
}

size_t collectStatusLine(char* data, size_t size, size_t count, void* user) {
  auto* exchange = static_cast<Exchange*>(user);
  exchange->lastData = std::chrono::steady_clock::now();
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto end = line.find_last_not_of("\r\n");
    exchange->statusLine = line.substr(0, end == std::string::npos ? 0 : end + 1);
  }
  return size * count;
}

int noteSending(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sentNow) {
  auto* exchange = static_cast<Exchange*>(user);
  if (sentNow > exchange->sent) {
    exchange->sent = sentNow;
    exchange->lastData = std::chrono::steady_clock::now();
  }
  return 0;
}

// The endpoint is verified against the program's one set of roots, as every TLS peer is.
CURLcode trustRoots(CURL*, void* sslContext, void* user) {
  return static_cast<Exchange*>(user)->trust->applyTo(static_cast<SSL_CTX*>(sslContext)) ? CURLE_OK
                                                                                         : CURLE_SSL_CACERT_BADFILE;
}

// The status line as the error message: the protocol version as libcurl spoke it, the code,
// a blank and the reason phrase received.
std::string statusLineMessage(CURL* handle, long code, const std::string& received) {
  long version = 0;
  curl_easy_getinfo(handle, CURLINFO_HTTP_VERSION, &version);
  std::string message;
  if (version == CURL_HTTP_VERSION_1_0)
    message = "HTTP/1.0 ";
  else if (version == CURL_HTTP_VERSION_1_1)
    message = "HTTP/1.1 ";
  else if (version == CURL_HTTP_VERSION_2_0)
    message = "HTTP/2.0 ";
  std::string reason;
  if (const auto codeStart = received.find(' '); codeStart != std::string::npos) {
    if (const auto reasonStart = received.find(' ', codeStart + 1); reasonStart != std::string::npos)
      reason = received.substr(reasonStart + 1);
  }
  return message + std::to_string(code) + " " + reason;
}

using CurlMultiHandle = std::unique_ptr<CURLM, ReleaseWith<curl_multi_cleanup>>;
using CurlUrlHandle = std::unique_ptr<CURLU, ReleaseWith<curl_url_cleanup>>;

// Scheme, host and port of an absolute address, the port filled in from the scheme when the address
// has none; empty when the address cannot be read.
std::string origin(const std::string& address) {
  const CurlUrlHandle url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, address.c_str(), 0) != CURLUE_OK) return {};
  std::string parts;
  for (const CURLUPart part : {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT}) {
    char* text = nullptr;
    if (curl_url_get(url.get(), part, &text, CURLU_DEFAULT_PORT) != CURLUE_OK) return {};
    parts += QString::fromUtf8(text).toLower().toStdString() + '\n';
    curl_free(text);
  }
  return parts;
}

// Runs the transfer of one easy handle to its end while the thread keeps handling its events, as
// every other request of the program does: the window stays responsive however slowly the answer
// comes. What runs meanwhile is the sign-in dialog's own input: its hooks run one at a time and a
// close waits for the hook in progress, and the main window, under the modal dialog, takes none.
// Once connected, a wait in which no data moves for readTimeout ends the transfer: false then.
bool performResponsively(CURLM* multi, CURL* handle, Exchange& exchange, int readTimeout, CURLcode& result) {
  result = CURLE_FAILED_INIT;
  if (curl_multi_add_handle(multi, handle) != CURLM_OK) return true;
  const auto removal = qScopeGuard([=] { curl_multi_remove_handle(multi, handle); });
  exchange.sent = 0;
  bool connected = false;
  int running = 0;
  CURLMcode state = curl_multi_perform(multi, &running);
  while (state == CURLM_OK && running > 0) {
    state = curl_multi_poll(multi, nullptr, 0, kWaitSlice, nullptr);
    QCoreApplication::processEvents();
    if (exchange.cancelled && exchange.cancelled()) {
      exchange.wasCancelled = true;
      return true;
    }
    if (state == CURLM_OK) state = curl_multi_perform(multi, &running);
    const auto now = std::chrono::steady_clock::now();
    if (!connected) {
      // The connect time-out covers the time until the request can be sent (TLS included).
      curl_off_t ready = 0;
      curl_easy_getinfo(handle, CURLINFO_PRETRANSFER_TIME_T, &ready);
      connected = ready > 0;
      if (connected) exchange.lastData = now;
    } else if (running > 0 && now - exchange.lastData > std::chrono::milliseconds(readTimeout)) {
      return false;
    }
  }
  result = state == CURLM_OK ? CURLE_OK : CURLE_RECV_ERROR;
  int left = 0;
  while (const CURLMsg* message = curl_multi_info_read(multi, &left)) {
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
  }
  return true;
}

}  // namespace

QString encodeOAuthValue(const QString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = value.toUtf8();
  QString encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    if (keptAsIs(c)) {
      encoded += QLatin1Char(ch);
    } else {
      encoded += QLatin1Char('%');
      encoded += QLatin1Char(kHex[c >> 4]);
      encoded += QLatin1Char(kHex[c & 0x0F]);
    }
  }
  return encoded;
}

TokenAnswer readTokenAnswer(const QString& contentType, const QByteArray& body) {
  static constexpr const char* kNames[] = {"access_token", "refresh_token", "token_type", "expires_in"};
  TokenAnswer answer;
  std::optional<QString>* targets[] = {&answer.accessToken, &answer.refreshToken, &answer.tokenType, &answer.expiresIn};
  const QString type = mediaType(contentType);
  if (type == QLatin1String("application/json")) {
    rapidjson::Document doc;
    if (!parseBoundedJson(body.constData(), std::size_t(body.size()), doc) || !doc.IsObject()) return answer;
    for (std::size_t i = 0; i < std::size(kNames); ++i) *targets[i] = jsonMember(doc, kNames[i]);
  } else if (type == QLatin1String("text/plain") || type == QLatin1String("text/html")) {
    const QString text = QString::fromUtf8(body);
    for (std::size_t i = 0; i < std::size(kNames); ++i) *targets[i] = formMember(text, QLatin1String(kNames[i]));
  }
  if (answer.accessToken && !acceptableAccessToken(*answer.accessToken)) answer.accessToken.reset();
  return answer;
}

bool acceptableAccessToken(const QString& token) {
  // One with a line break or any other character outside visible ASCII and the blank is no token and
  // would change what the request says, and one longer than any token issued would only weigh down
  // every request.
  return token.size() <= kMaxTokenLength &&
         std::none_of(token.cbegin(), token.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E; });
}

TOAuth2Authenticator::TOAuth2Authenticator(const Settings& settings)
    : AuthorizationEndpoint(settings.authorizationEndpoint),
      AccessTokenEndpoint(settings.tokenEndpoint),
      ClientID(settings.clientId),
      ClientSecret(settings.clientSecret),
      AccessToken(settings.accessToken),
      RefreshToken(settings.refreshToken),
      caFile(settings.caFile) {
  if (!settings.accessTokenExpiry.isEmpty()) {
    const QDateTime expiry = QDateTime::fromString(settings.accessTokenExpiry, Qt::ISODate);
    if (expiry.isValid()) AccessTokenExpiry = expiry;
  }
}

QString TOAuth2Authenticator::AuthorizationRequestURI() const {
  QString uri = AuthorizationEndpoint + QStringLiteral("?response_type=") + encodeOAuthValue(ResponseType);
  const std::pair<const char*, const QString*> optional[] = {{"&client_id=", &ClientID},
                                                             {"&redirect_uri=", &RedirectionEndpoint},
                                                             {"&scope=", &Scope},
                                                             {"&state=", &LocalState}};
  for (const auto& [name, value] : optional) {
    if (!value->isEmpty()) uri += QLatin1String(name) + encodeOAuthValue(*value);
  }
  return uri;
}

void TOAuth2Authenticator::ChangeAuthCodeToAccesToken() {
  if (AuthCode.isEmpty())
    throw OAuth2Error("An authorization code is needed before it can be changed into an access token.");
  const TokenReply reply = postTokenRequest({{"code", &AuthCode},
                                             {"client_id", &ClientID},
                                             {"client_secret", &ClientSecret},
                                             {"redirect_uri", &RedirectionEndpoint}},
                                            QStringLiteral("authorization_code"));
  if (reply.status >= 500) throw OAuth2Error(reply.statusMessage);
  // Below 300 and from 300 to 499 alike: an error answer of the service carries no token and so
  // changes none.
  apply(readTokenAnswer(reply.contentType, reply.body));
}

void TOAuth2Authenticator::RefreshAccessToken() {
  if (RefreshToken.isEmpty()) throw OAuth2Error("A refresh token is needed to renew the access token.");
  const TokenReply reply = postTokenRequest(
      {{"refresh_token", &RefreshToken}, {"client_id", &ClientID}, {"client_secret", &ClientSecret}},
      QStringLiteral("refresh_token"));
  // A refused renewal (a refresh token revoked or unknown, RFC 6749 section 5.2) is a failure here:
  // the caller has no other way to know that the token it holds is the old one.
  if (reply.status >= 300) throw OAuth2Error(reply.statusMessage);
  const TokenAnswer answer = readTokenAnswer(reply.contentType, reply.body);
  if (!answer.accessToken || answer.accessToken->isEmpty())
    throw OAuth2Error("The token answer carries no access token.");
  apply(answer);
}

TOAuth2Authenticator::TokenReply TOAuth2Authenticator::postTokenRequest(
    std::initializer_list<std::pair<const char*, const QString*>> pairs, const QString& grantType) const {
  TrustStore trust(caFile);
  if (!trust.problem().empty()) throw OAuth2Error("REST request failed: " + trust.problem());
  Exchange exchange;
  exchange.trust = &trust;
  exchange.cancelled = cancelled;

  QString form;
  for (const auto& [name, value] : pairs)
    form += encodeOAuthValue(QLatin1String(name)) + QLatin1Char('=') + encodeOAuthValue(*value) + QLatin1Char('&');
  form += QStringLiteral("grant_type=") + encodeOAuthValue(grantType);
  const std::string postBody = form.toStdString();
  std::string url = AccessTokenEndpoint.toStdString();
  // The form carries the client secret and the code or the refresh token: a redirect may take them
  // only where the endpoint itself is (same scheme, host and port).
  const std::string endpointOrigin = origin(url);

  CurlHandle handle(curl_easy_init());
  const CurlMultiHandle multi(curl_multi_init());
  if (!handle || !multi) throw OAuth2Error("REST request failed: the HTTP client cannot be created");
  curl_slist* headerList = nullptr;
  for (const char* header :
       {"Content-Type: application/x-www-form-urlencoded",
        "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,", "Accept-Charset: utf-8, *;q=0.8", "Expect:"}) {
    curl_slist* longer = curl_slist_append(headerList, header);
    if (!longer) {
      curl_slist_free_all(headerList);
      throw OAuth2Error("REST request failed: out of memory");
    }
    headerList = longer;
  }
  const CurlList headers(headerList);

  char errorText[CURL_ERROR_SIZE] = {};
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "diskferry");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, noteSending);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trustRoots);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectStatusLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

  // Redirects are followed here rather than by libcurl, which would follow them anywhere.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(totalTimeout);
  long status = 0;
  for (int redirects = 0;; ++redirects) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(left.count(), 1)));
    exchange.body.clear();
    CURLcode result = CURLE_OK;
    if (!performResponsively(multi.get(), h, exchange, readTimeout, result))
      throw OAuth2Error("REST request failed: Read timed out.");
    if (exchange.wasCancelled) throw OAuth2Error("REST request failed: Operation aborted.");
    if (exchange.tooLarge)
      throw OAuth2Error("REST request failed: the answer is larger than " + std::to_string(kMaxAnswerBytes) + " bytes");
    if (result != CURLE_OK)
      throw OAuth2Error(std::string("REST request failed: ") + (errorText[0] ? errorText : curl_easy_strerror(result)));

    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    const char* location = nullptr;
    curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location);
    if (status < 300 || status >= 400 || !location) break;
    if (endpointOrigin.empty() || origin(location) != endpointOrigin)
      throw OAuth2Error(statusLineMessage(h, status, exchange.statusLine));
    if (redirects == kMaxRedirects)
      throw OAuth2Error("REST request failed: Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    url = location;
    // As libcurl follows them: 301, 302 and 303 go on with GET; 307 and 308 post the form again.
    if (status == 301 || status == 302 || status == 303) curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  const char* contentType = nullptr;
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  return {status, statusLineMessage(h, status, exchange.statusLine),
          QString::fromUtf8(contentType ? contentType : ""), QByteArray::fromStdString(exchange.body)};
}

void TOAuth2Authenticator::apply(const TokenAnswer& answer) {
  if (answer.accessToken) AccessToken = *answer.accessToken;
  if (answer.refreshToken) RefreshToken = *answer.refreshToken;
  if (answer.tokenType)
    TokenType = answer.tokenType->compare(QLatin1String("bearer"), Qt::CaseInsensitive) == 0 ? TokenKind::Bearer
                                                                                             : TokenKind::None;
  if (answer.expiresIn) {
    bool whole = false;
    const qint64 seconds = answer.expiresIn->toLongLong(&whole);
    const QDateTime expiry = QDateTime::currentDateTime().addSecs(seconds);
    if (whole && seconds >= 0 && expiry.isValid())
      AccessTokenExpiry = expiry;
    else
      AccessTokenExpiry.reset();
  }
  // A code is used once.
  if (!AccessToken.isEmpty()) AuthCode.clear();
}

}  // namespace diskferry
