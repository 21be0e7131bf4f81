/*
 * Trades an OAuth 2 authorization code for tokens and builds the address the user signs in at.
 * Endpoints, client data and any saved tokens come from Settings. AuthorizationRequestURI makes
 * the sign-in address; once AuthCode is set, ChangeAuthCodeToAccesToken posts it to the token
 * endpoint through libcurl, whose callbacks gather the answer in an Exchange. readTokenAnswer then
 * picks the token members out by media type, and apply copies those present into the object. A
 * failed request throws OAuth2Error before apply runs, leaving the stored tokens as they were.
 */
#include "auth/oauth2_authenticator.h"

#include <curl/curl.h>
#include <openssl/ssl.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QFile>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <string>

#include "config/settings.h"
#include "disk/bounded_json.h"
#include "net/handles.h"

namespace diskferry {

namespace {

// Explicit ASCII ranges keep the result independent of the locale. Bytes from 0x80 up match none
// of them, so each byte of a multi-byte UTF-8 character gets escaped; so does "~".
bool keptAsIs(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

// The media type without its parameters, in lower case ("application/json; charset=utf-8" gives
// "application/json").
QString mediaType(const QString& contentType) {
  // Without a semicolon the whole text is section 0. An empty header gives an empty type, which
  // readTokenAnswer matches to no format.
  return contentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

// A top-level member of a JSON answer as text: strings as they are, numbers and true/false as
// written; null, objects and arrays carry no usable value.
std::optional<QString> jsonMember(const rapidjson::Document& doc, const char* name) {
  // FindMember needs an object, so the caller checks IsObject first.
  const auto member = doc.FindMember(name);
  if (member == doc.MemberEnd()) return std::nullopt;
  const rapidjson::Value& value = member->value;
  if (value.IsString()) return QString::fromUtf8(value.GetString(), static_cast<qsizetype>(value.GetStringLength()));
  // Writing the value back as JSON text makes 3600 and "3600" come out the same, so apply parses
  // expires_in in one way only.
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
  // In "access_token=abc&expires_in=3600", access_token is found at 0, its value starts at 13 and
  // the "&" is at 16, giving "abc". For expires_in no "&" follows, and the length -1 takes the
  // rest, "3600".
  const QString key = name + QLatin1Char('=');
  const qsizetype at = body.indexOf(key);
  if (at < 0) return std::nullopt;
  const qsizetype from = at + key.size();
  const qsizetype end = body.indexOf(QLatin1Char('&'), from);
  return body.mid(from, end < 0 ? -1 : end - from);
}

// State of one request, handed to the libcurl callbacks as a bare pointer; it has to stay in place
// until curl_easy_perform returns.
struct Exchange {
  std::string body;
  std::string statusLine;  // of the last response received, without its line end
  QByteArray pemBundle;    // the configured CA, added to the system's roots
};

// The body arrives in pieces without a terminating zero, hence the append by length. Returning any
// other count than the one received would make libcurl abort the transfer.
size_t collectBody(char* data, size_t size, size_t count, void* user) {
  static_cast<Exchange*>(user)->body.append(data, size * count);
  return size * count;
}

// libcurl calls this once per header line. Each response in a redirect chain starts with its own
// "HTTP/" line, so a later one replaces the earlier and the final response's line remains.
size_t collectStatusLine(char* data, size_t size, size_t count, void* user) {
  const std::string line(data, size * count);
  if (line.rfind("HTTP/", 0) == 0) {
    const auto end = line.find_last_not_of("\r\n");
    static_cast<Exchange*>(user)->statusLine = line.substr(0, end == std::string::npos ? 0 : end + 1);
  }
  return size * count;
}

// Adds the configured CA to the store that already holds the system's roots.
CURLcode trustConfiguredCa(CURL*, void* sslContext, void* user) {
  const QByteArray& pem = static_cast<Exchange*>(user)->pemBundle;
  if (pem.isEmpty()) return CURLE_OK;
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(sslContext));
  const int read = addPemCertificates(store, std::string_view(pem.constData(), static_cast<std::size_t>(pem.size())));
  // A bundle that yields no certificate fails the connection instead of going on with the system's
  // roots alone.
  return read > 0 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

// The status line as the error message: the protocol version as libcurl spoke it, the code,
// a blank and the reason phrase received.
std::string statusLineMessage(CURL* handle, long code, const std::string& received) {
  // For "HTTP/1.1 502 Bad Gateway" the blanks at 8 and 12 enclose the code, and the text after the
  // second is the reason. A line with no second blank gives an empty reason, so the message ends
  // in a blank; a protocol version not listed here gives no prefix.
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

}  // namespace

// Percent-encodes the UTF-8 bytes of a value: "a b" becomes "a%20b" and "/" (0x2F) becomes "%2F".
QString encodeOAuthValue(const QString& value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  const QByteArray bytes = value.toUtf8();
  QString encoded;
  encoded.reserve(bytes.size() * 3);
  for (const char ch : bytes) {
    // Plain char may be signed; without the cast a byte from 0x80 up would give a negative index
    // into kHex.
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
  // Runs parallel to kNames: the loops pair the two by index, so a change of order or length must
  // be made in both.
  std::optional<QString>* targets[] = {&answer.accessToken, &answer.refreshToken, &answer.tokenType, &answer.expiresIn};
  const QString type = mediaType(contentType);
  if (type == QLatin1String("application/json")) {
    rapidjson::Document doc;
    // Broken JSON or a top level that is no object gives an answer with no members, which apply
    // takes as no change.
    if (!parseBoundedJson(body.constData(), std::size_t(body.size()), doc) || !doc.IsObject()) return answer;
    for (std::size_t i = 0; i < std::size(kNames); ++i) *targets[i] = jsonMember(doc, kNames[i]);
  } else if (type == QLatin1String("text/plain") || type == QLatin1String("text/html")) {
    const QString text = QString::fromUtf8(body);
    for (std::size_t i = 0; i < std::size(kNames); ++i) *targets[i] = formMember(text, QLatin1String(kNames[i]));
  }
  // The access token goes into a header line of every disk request: one with a line break or any other
  // character outside visible ASCII and the blank is no token and would change what the request says.
  if (answer.accessToken && std::any_of(answer.accessToken->cbegin(), answer.accessToken->cend(),
                                        [](QChar c) { return c.unicode() < 0x20 || c.unicode() > 0x7E; }))
    answer.accessToken.reset();
  return answer;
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
    // An expiry that does not parse as an ISO date is ignored, and AccessTokenExpiry keeps its
    // initial value.
    const QDateTime expiry = QDateTime::fromString(settings.accessTokenExpiry, Qt::ISODate);
    if (expiry.isValid()) AccessTokenExpiry = expiry;
  }
}

// The "?" is added unconditionally, so the endpoint must not carry a query of its own. Empty
// optional values are left out, name included.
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

// Blocks until the token endpoint has answered or a timeout ends the request.
void TOAuth2Authenticator::ChangeAuthCodeToAccesToken() {
  if (AuthCode.isEmpty())
    throw OAuth2Error("An authorization code is needed before it can be changed into an access token.");

  // Declared ahead of the curl handle, so it is destroyed after the handle that points to it.
  Exchange exchange;
  if (!caFile.isEmpty()) {
    QFile file(caFile);
    if (!file.open(QIODevice::ReadOnly))
      throw OAuth2Error("REST request failed: the CA file " + caFile.toStdString() + " cannot be read");
    exchange.pemBundle = file.readAll();
  }

  const std::pair<const char*, const QString*> pairs[] = {{"code", &AuthCode},
                                                          {"client_id", &ClientID},
                                                          {"client_secret", &ClientSecret},
                                                          {"redirect_uri", &RedirectionEndpoint}};
  QString form;
  for (const auto& [name, value] : pairs)
    form += encodeOAuthValue(QLatin1String(name)) + QLatin1Char('=') + encodeOAuthValue(*value) + QLatin1Char('&');
  form += QStringLiteral("grant_type=") + encodeOAuthValue(QStringLiteral("authorization_code"));
  // CURLOPT_POSTFIELDS keeps only the pointer, so this string must stay alive and unchanged
  // through the transfer.
  const std::string postBody = form.toStdString();
  const std::string url = AccessTokenEndpoint.toStdString();
  // A redirect may carry the form with the secret again: it never leaves TLS once the endpoint uses it.
  const bool secure = QUrl(AccessTokenEndpoint).scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0;

  CurlHandle handle(curl_easy_init());
  if (!handle) throw OAuth2Error("REST request failed: the HTTP client cannot be created");
  curl_slist* headerList = nullptr;
  // "Expect:" with nothing after the colon makes libcurl drop that header, so the form is sent
  // without waiting for a 100 Continue.
  for (const char* header :
       {"Content-Type: application/x-www-form-urlencoded",
        "Accept: application/json, text/plain; q=0.9, text/html;q=0.8,", "Accept-Charset: utf-8, *;q=0.8", "Expect:"}) {
    // On failure curl_slist_append returns null and leaves the old list allocated; the separate
    // variable keeps its head so that it can be freed.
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
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(h, CURLOPT_USERAGENT, "diskferry");
  curl_easy_setopt(h, CURLOPT_COOKIEFILE, "");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, postBody.c_str());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(postBody.size()));
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeout));
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // libcurl counts this limit in whole seconds, so milliseconds are rounded up: 1500 gives 2.
  // Rounding down would turn 500 into 0, which switches the limit off.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, static_cast<long>((readTimeout + 999) / 1000));
  // Keeps a proxy's reply to CONNECT away from collectStatusLine, so statusLine comes from the
  // server.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Turns off libcurl's cache of the CA store, so trustConfiguredCa adds its certificates to a
  // freshly built one.
  curl_easy_setopt(h, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, trustConfiguredCa);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &exchange);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collectBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &exchange);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, collectStatusLine);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &exchange);

  if (const CURLcode result = curl_easy_perform(h); result != CURLE_OK)
    throw OAuth2Error(std::string("REST request failed: ") + (errorText[0] ? errorText : curl_easy_strerror(result)));

  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // Thrown before the body is read, so a server error cannot alter the tokens.
  if (status >= 500) throw OAuth2Error(statusLineMessage(h, status, exchange.statusLine));

  // Below 300 and from 300 to 499 alike: an error answer of the service carries no token and so
  // changes none.
  const char* contentType = nullptr;
  // The pointer belongs to the handle and is null when the response had no Content-Type; the empty
  // text used then yields no members.
  curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &contentType);
  apply(readTokenAnswer(QString::fromUtf8(contentType ? contentType : ""), QByteArray::fromStdString(exchange.body)));
}

// A member missing from the answer leaves its field alone: an answer without refresh_token keeps
// the present one.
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
    // "3600" sets the expiry an hour ahead. Text such as "3600.5", a negative number or one beyond
    // the date range clears it, so an earlier token's expiry does not linger.
    if (whole && seconds >= 0 && expiry.isValid())
      AccessTokenExpiry = expiry;
    else
      AccessTokenExpiry.reset();
  }
  // A code is used once.
  if (!AccessToken.isEmpty()) AuthCode.clear();
}

}  // namespace diskferry
