#include "auth/oauth2_authenticator.h"

#include <curl/curl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QBuffer>
#include <QStringList>
#include <QUrl>
#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "config/settings.h"
#include "http/bounded_json.h"
#include "http/cookie_jar.h"
#include "http/engine.h"
#include "http/http_client.h"
#include "http/request_head.h"
#include "http/transport_context.h"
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

// An error code of the service as a part of a message: the first 100 characters, control characters
// and all, which the line that tells it makes visible.
std::string shortText(const QString& text) { return text.left(100).toStdString(); }

// A token answer is a few hundred bytes; anything near this is no token answer, and is not held.
constexpr std::size_t kMaxAnswerBytes = 64 * 1024;
// No access token comes near this length; a longer one would go out in every disk request.
constexpr qsizetype kMaxTokenLength = 4096;
// No more redirects are followed than a browser would.
constexpr int kMaxRedirects = 30;

// The status line as the error message: the protocol version as "HTTP/1.0 " or "HTTP/1.1 " (nothing
// for another), the code, a blank and the reason phrase received.
std::string statusLineMessage(const std::string& received, int code) {
  std::string message;
  if (received.rfind("HTTP/1.0 ", 0) == 0)
    message = "HTTP/1.0 ";
  else if (received.rfind("HTTP/1.1 ", 0) == 0)
    message = "HTTP/1.1 ";
  std::string reason;
  if (const auto codeStart = received.find(' '); codeStart != std::string::npos) {
    if (const auto reasonStart = received.find(' ', codeStart + 1); reasonStart != std::string::npos)
      reason = received.substr(reasonStart + 1);
  }
  return message + std::to_string(code) + " " + reason;
}

using CurlUrlHandle = std::unique_ptr<CURLU, ReleaseWith<curl_url_cleanup>>;

// An address a redirect names, made absolute against the address it came from; empty when it cannot
// be read.
std::string resolvedAddress(const std::string& from, const std::string& location) {
  const CurlUrlHandle url(curl_url());
  char* text = nullptr;
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from.c_str(), 0) != CURLUE_OK ||
      curl_url_set(url.get(), CURLUPART_URL, location.c_str(), 0) != CURLUE_OK ||
      curl_url_get(url.get(), CURLUPART_URL, &text, 0) != CURLUE_OK)
    return {};
  std::string resolved(text);
  curl_free(text);
  return resolved;
}

// Scheme, host and port of an absolute address; nothing when it cannot be read.
std::optional<std::string> origin(const std::string& address) {
  const auto parsed = parseUrl(address);
  const Url* url = std::get_if<Url>(&parsed);
  if (!url) return std::nullopt;
  return std::string(url->https ? "https://" : "http://") + lowerCase(url->host) + ':' + std::to_string(url->port);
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
  static constexpr const char* kNames[] = {"access_token", "refresh_token", "token_type", "expires_in", "error"};
  TokenAnswer answer;
  std::optional<QString>* targets[] = {&answer.accessToken, &answer.refreshToken, &answer.tokenType,
                                       &answer.expiresIn, &answer.error};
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
      DeviceCodeEndpoint(settings.deviceCodeEndpoint),
      ClientID(settings.clientId),
      ClientSecret(settings.clientSecret),
      AccessToken(settings.accessToken),
      RefreshToken(settings.refreshToken),
      caFile(settings.caFile) {
  if (!settings.accessTokenExpiry.isEmpty()) {
    const QDateTime expiry = QDateTime::fromString(settings.accessTokenExpiry, Qt::ISODate);
    if (expiry.isValid()) AccessTokenExpiry = expiry;
  }
  if (DeviceCodeEndpoint.isEmpty() && !AuthorizationEndpoint.isEmpty()) {
    const QUrl authorization(AuthorizationEndpoint);
    if (authorization.isValid() && !authorization.host().isEmpty())
      DeviceCodeEndpoint = authorization.adjusted(QUrl::RemoveUserInfo | QUrl::RemovePath | QUrl::RemoveQuery |
                                                  QUrl::RemoveFragment)
                               .toString() +
                           QStringLiteral("/device/code");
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

DeviceCode TOAuth2Authenticator::RequestDeviceCode() const {
  if (DeviceCodeEndpoint.isEmpty()) throw OAuth2Error("The device code endpoint is not known.");
  const TokenReply reply = postForm(DeviceCodeEndpoint, {{"client_id", &ClientID}}, std::nullopt);
  if (reply.status >= 300) {
    const std::optional<QString> error = readTokenAnswer(reply.contentType, reply.body).error;
    throw OAuth2Error(reply.statusMessage + (error ? " (" + shortText(*error) + ")" : std::string()));
  }
  QString problem;
  std::optional<DeviceCode> code = readDeviceCodeAnswer(reply.body, problem);
  if (!code) throw OAuth2Error(problem.toStdString());
  return std::move(*code);
}

TOAuth2Authenticator::DevicePoll TOAuth2Authenticator::PollDeviceToken(const QString& deviceCode) {
  const TokenReply reply =
      postTokenRequest({{"code", &deviceCode}, {"client_id", &ClientID}, {"client_secret", &ClientSecret}},
                       QStringLiteral("device_code"));
  if (reply.status >= 500) throw OAuth2Error(reply.statusMessage);
  const TokenAnswer answer = readTokenAnswer(reply.contentType, reply.body);
  if (reply.status >= 300) {
    // The device flow's answers come as errors (400 with the code in "error").
    const QString error = answer.error.value_or(QString());
    if (error == QLatin1String("authorization_pending")) return DevicePoll::Pending;
    if (error == QLatin1String("slow_down")) return DevicePoll::SlowDown;
    if (error == QLatin1String("expired_token") || error == QLatin1String("invalid_grant")) return DevicePoll::Expired;
    if (error == QLatin1String("access_denied")) return DevicePoll::Denied;
    throw OAuth2Error(reply.statusMessage + (answer.error ? " (" + shortText(error) + ")" : std::string()));
  }
  if (!answer.accessToken || answer.accessToken->isEmpty())
    throw OAuth2Error("The token answer carries no access token.");
  apply(answer);
  return DevicePoll::Granted;
}

TOAuth2Authenticator::TokenReply TOAuth2Authenticator::postTokenRequest(
    std::initializer_list<std::pair<const char*, const QString*>> pairs, const QString& grantType) const {
  return postForm(AccessTokenEndpoint, pairs, grantType);
}

TOAuth2Authenticator::TokenReply TOAuth2Authenticator::postForm(
    const QString& endpoint, std::initializer_list<std::pair<const char*, const QString*>> pairs,
    const std::optional<QString>& grantType) const {
  std::optional<HttpClient> own;
  if (!transport) {
    own.emplace();
    own->setConnectTimeout(connectTimeout);
    own->setReadTimeout(readTimeout);
    own->setCaFile(caFile);
  }
  Engine& engine = (transport ? *transport : *own).engine();

  QStringList form;
  for (const auto& [name, value] : pairs)
    form << encodeOAuthValue(QLatin1String(name)) + QLatin1Char('=') + encodeOAuthValue(*value);
  if (grantType) form << QStringLiteral("grant_type=") + encodeOAuthValue(*grantType);
  QByteArray formBytes = form.join(QLatin1Char('&')).toUtf8();
  QBuffer body(&formBytes);
  body.open(QIODevice::ReadOnly);
  std::string url = endpoint.toStdString();
  // The form carries the client secret and the code or the refresh token: a redirect may take them
  // only where the endpoint itself is (same scheme, host and port).
  const std::optional<std::string> endpointOrigin = origin(url);
  if (const std::string& problem = engine.context().trust().problem();
      !problem.empty() && url.rfind("https:", 0) == 0)
    throw OAuth2Error("REST request failed: " + problem);
  // Cookies are taken for this one request and its redirects, and kept nowhere else.
  CookieJar cookies;

  const auto deadline = Engine::Clock::now() + std::chrono::milliseconds(totalTimeout);
  std::string method = "POST";
  for (int redirects = 0;; ++redirects) {
    HttpRequest request{method,
                        url,
                        {{"Content-Type", "application/x-www-form-urlencoded"},
                         {"Accept", "application/json, text/plain; q=0.9, text/html;q=0.8,"},
                         {"Accept-Charset", "utf-8, *;q=0.8"}},
                        method == "POST" ? &body : nullptr,
                        AnswerBody::ofAnyStatus(kMaxAnswerBytes),
                        &cookies,
                        true};
    const RequestAnswer answer = engine.perform(std::move(request), nullptr, deadline);
    // Whatever had come of an answer that a Stop cut is no answer.
    if (engine.stopped()) throw OAuth2Error("REST request failed: Operation aborted.");
    if (answer.error) {
      if (Engine::Clock::now() >= deadline)
        throw OAuth2Error("REST request failed: Operation timed out after " + std::to_string(totalTimeout) +
                          " milliseconds");
      if (answer.error->failure().code == CURLE_FILESIZE_EXCEEDED)
        throw OAuth2Error("REST request failed: the answer is larger than " + std::to_string(kMaxAnswerBytes) +
                          " bytes");
      throw OAuth2Error(std::string("REST request failed: ") + answer.error->what());
    }
    const int status = answer.status;
    if (status < 300 || status >= 400 || answer.location.empty())
      return {status, statusLineMessage(answer.statusLine, status), QString::fromStdString(answer.contentType),
              QByteArray::fromStdString(answer.body)};
    const std::string next = resolvedAddress(url, answer.location);
    if (!endpointOrigin || next.empty() || origin(next) != endpointOrigin)
      throw OAuth2Error(statusLineMessage(answer.statusLine, status));
    if (redirects == kMaxRedirects)
      throw OAuth2Error("REST request failed: Maximum (" + std::to_string(kMaxRedirects) + ") redirects followed");
    url = next;
    // As browsers follow them: 301, 302 and 303 go on with GET; 307 and 308 post the form again.
    if (status == 301 || status == 302 || status == 303) method = "GET";
  }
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
