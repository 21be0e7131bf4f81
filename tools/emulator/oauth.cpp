/*
 * Plays the OAuth service: it asks the user for consent, issues codes and tokens, and later checks
 * access tokens. In the browser flow authorizePage stores a consent, decide spends it and approve
 * issues a code, which token exchanges. In the device flow deviceCode opens a grant, deviceDecide
 * records the user's answer, and the program learns it by polling token. Both flows and refreshing
 * end in grant, which makes the access token that accepts looks up. All state lives in memory, so
 * a restart forgets it.
 */
#include "oauth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <string>

#include "random_text.h"

namespace diskferry::emulator {

namespace {

constexpr auto kCodeLifetime = std::chrono::minutes(10);
constexpr auto kConsentLifetime = std::chrono::minutes(10);

// Title and content are inserted as they stand, so a caller must escape whatever came from outside
// the code.
std::string page(std::string_view title, std::string_view content) {
  std::string html =
      "<!DOCTYPE html>\n<html lang=\"ru\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>";
  html += title;
  html +=
      "</title>\n<style>\n"
      "body { font-family: sans-serif; margin: 24px; max-width: 520px; color: #222; }\n"
      "h1 { font-size: 20px; }\n"
      "button { font-size: 15px; padding: 8px 22px; margin: 8px 12px 0 0; cursor: pointer; }\n"
      "#allow { background: #ffdb4d; border: 1px solid #e0b800; }\n"
      "small { color: #777; }\n"
      "</style>\n</head>\n<body>\n";
  html += content;
  html += "</body>\n</html>\n";
  return html;
}

Response errorPage(std::string_view title, std::string_view text) {
  return Response::html(400, page(title, "<h1>" + std::string(title) + "</h1>\n<p>" + std::string(text) + "</p>\n"));
}

// Wrong credentials also answer 400 here, so a client tells the cases apart by the "error" member
// and not by the status.
Response tokenError(std::string_view error, std::string_view description) {
  Response response = Response::json(400, jsonStrings({{"error", error}, {"error_description", description}}));
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("Pragma", "no-cache");
  return response;
}

// CRYPTO_memcmp takes the same time wherever the texts differ. It reads the given length from both
// sides, so the sizes must be compared first.
bool sameSecret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

constexpr std::string_view kBasic = "Basic ";

// The part after "Basic ": base64 of "id:secret", each form-encoded before they were joined; empty
// when malformed.
std::optional<std::pair<std::string, std::string>> basicCredentials(std::string_view encoded) {
  // Padded base64 comes in groups of four. The upper limit also keeps the size well within the int
  // that EVP_DecodeBlock takes.
  if (encoded.size() % 4 != 0 || encoded.size() > 4096) return std::nullopt;
  // Each group of four writes three bytes, padding included, so the buffer needs the full size
  // before it is trimmed.
  std::string decoded(encoded.size() / 4 * 3, '\0');
  const int size =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(decoded.data()),
                      reinterpret_cast<const unsigned char*>(encoded.data()), static_cast<int>(encoded.size()));
  if (size < 0) return std::nullopt;
  // EVP_DecodeBlock counts the padding as zero bytes.
  std::size_t length = static_cast<std::size_t>(size);
  // Takes one byte off for each "=" at the end: "YTo=" decodes to a count of 3, less 1 leaves the
  // two bytes "a:".
  for (auto c = encoded.rbegin(); c != encoded.rend() && *c == '=' && length > 0; ++c) --length;
  decoded.resize(length);
  // The first colon separates, before decoding: a colon within the id has to arrive as "%3A",
  // while the secret may hold plain ones.
  const std::size_t colon = decoded.find(':');
  if (colon == std::string::npos) return std::nullopt;
  auto id = percentDecode(std::string_view(decoded).substr(0, colon), true);
  auto secret = percentDecode(std::string_view(decoded).substr(colon + 1), true);
  if (!id || !secret) return std::nullopt;
  return std::make_pair(std::move(*id), std::move(*secret));
}

}  // namespace

OAuth::OAuth(OAuthSettings settings) : m_settings(std::move(settings)) {}

// The client and the redirect address are checked first and answered with an error page. Only
// after that do errors travel to the registered address, together with the state.
Response OAuth::authorizePage(const Request& request) {
  const auto query = parseQuery(request.query);
  if (!query) return errorPage("Ошибка запроса", "Адрес запроса на доступ повреждён.");
  const auto clientId = find(*query, "client_id");
  if (!clientId || *clientId != m_settings.clientId)
    return errorPage("Неизвестное приложение", "Приложение с таким идентификатором не зарегистрировано.");
  // An address other than the registered one is never redirected to.
  if (const auto redirect = find(*query, "redirect_uri"); redirect && *redirect != m_settings.redirectUri)
    return errorPage("Ошибка запроса", "Адрес возврата не совпадает с зарегистрированным для приложения.");

  // Kept as an optional, so a request without a state gets none back, while an empty one is
  // returned as "state=".
  const auto state = find(*query, "state");
  // A missing response_type compares unequal as well and gets the same error.
  if (find(*query, "response_type") != "code") return redirectTo("error=unsupported_response_type", state);
  // Skips the form and the consent record, so a test without a browser gets its code in the first
  // answer.
  if (m_settings.autoApprove) return approve(state);

  // The form carries a one-time request number, so that no other page can submit it on the user's behalf.
  forgetOld();
  const std::string consentId = randomHex(16);
  // The state stays on this side; the form carries only the number, and decide finds the state by
  // it.
  m_consents[consentId] = {state, Clock::now()};

  // The client id comes from the settings and page does not escape, so it is escaped here. The
  // consent id is this code's own hex text and needs none.
  std::string content =
      "<h1>Доступ к Диску</h1>\n<p>Приложение <b>" + htmlEscape(m_settings.clientId) +
      "</b> запрашивает доступ к вашему Диску: просмотр папок, создание папок и загрузку файлов.</p>\n"
      "<form method=\"post\" action=\"/authorize\">\n"
      "<input type=\"hidden\" name=\"request\" value=\"" +
      consentId +
      "\">\n"
      "<button type=\"submit\" id=\"allow\" name=\"decision\" value=\"allow\">Разрешить</button>\n"
      "<button type=\"submit\" id=\"deny\" name=\"decision\" value=\"deny\">Отказать</button>\n"
      "</form>\n"
      "<p><small>Это локальный эмулятор Диска: файлы хранятся в папке на этом компьютере.</small></p>\n";
  return Response::html(200, page("Доступ к Диску", content));
}

// Answers the form of authorizePage. A malformed body, a missing number and an unknown one all end
// in the same page as an outdated request.
Response OAuth::decide(const Request& request) {
  const auto form = parseQuery(request.body);
  const auto consentId = form ? find(*form, "request") : std::nullopt;
  const auto it = consentId ? m_consents.find(*consentId) : m_consents.end();
  if (it == m_consents.end() || Clock::now() - it->second.asked > kConsentLifetime)
    return errorPage("Запрос устарел", "Запрос на доступ устарел или уже выполнен. Начните вход заново.");
  // Copied, since the entry is erased next. Erasing before the decision is read makes the number
  // good for one submission, even one without a valid answer.
  const std::optional<std::string> state = it->second.state;
  m_consents.erase(it);

  const auto decision = find(*form, "decision");
  if (decision == "allow") return approve(state);
  if (decision == "deny")
    return redirectTo("error=access_denied&error_description=" + percentEncode("The user denied access"), state);
  return errorPage("Ошибка запроса", "Не выбран ответ на запрос доступа.");
}

// Checks the grant type, then the client, and only then hands over to the method of that grant, so
// wrong credentials cannot spend a code or a refresh token.
Response OAuth::token(const Request& request) {
  const auto form = parseQuery(request.body);
  if (!form) return tokenError("invalid_request", "Malformed request body");
  const auto grantType = find(*form, "grant_type");
  if (grantType != "authorization_code" && grantType != "refresh_token" && grantType != "device_code")
    return tokenError("unsupported_grant_type", "Unsupported grant type");

  // The client authenticates with HTTP Basic or with the form's members (RFC 6749, 2.3.1).
  std::optional<std::string> clientId = find(*form, "client_id");
  std::optional<std::string> secret = find(*form, "client_secret");
  // A Basic header replaces both the id and the secret of the form; with another scheme the form's
  // members count. On a header shorter than the prefix, substr returns what there is and the
  // comparison fails.
  if (const auto authorization = request.header("Authorization");
      authorization && equalsIgnoringCase(authorization->substr(0, kBasic.size()), kBasic)) {
    const auto basic = basicCredentials(std::string_view(*authorization).substr(kBasic.size()));
    if (!basic) return tokenError("invalid_client", "Malformed client credentials");
    clientId = basic->first;
    secret = basic->second;
  }
  if (!clientId || *clientId != m_settings.clientId) return tokenError("invalid_client", "Client not found");
  if (!secret || !sameSecret(*secret, m_settings.clientSecret))
    return tokenError("invalid_client", "Wrong client secret");

  if (grantType == "device_code") return deviceToken(*form);
  return grantType == "refresh_token" ? refresh(*form) : exchangeCode(*form);
}

// Starts the device flow: the program keeps the long device code for polling, and the user types
// the short one on the page. Only the client id is checked here; the secret is asked for when the
// program polls token.
Response OAuth::deviceCode(const Request& request) {
  const auto form = parseQuery(request.body);
  if (!form) return tokenError("invalid_request", "Malformed request body");
  const auto clientId = find(*form, "client_id");
  if (!clientId || *clientId != m_settings.clientId) return tokenError("invalid_client", "Client not found");
  forgetOld();
  const std::string deviceCode = randomHex(16);
  // Eight letters a reader cannot mistake for one another, as "KMRT-WXBD".
  static constexpr char kLetters[] = "BCDFGHJKLMNPQRSTVWXZ";
  // The loop reads two hex digits for each of eight letters, so it needs 16 of them.
  const std::string noise = randomHex(8);
  std::string userCode;
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == 4) userCode += '-';
    // The pair "1f" is 31, and 31 % 20 gives index 11, the letter P. The size less one leaves out
    // the closing zero of the array.
    const int value = std::stoi(noise.substr(i * 2, 2), nullptr, 16);
    userCode += kLetters[value % (sizeof kLetters - 1)];
  }
  // The grant gets its own copy of the interval, because deviceToken lengthens it for a program
  // that polls too fast.
  m_deviceGrants[deviceCode] = {userCode, Clock::now(), m_settings.deviceInterval, std::nullopt};

  // Built from the Host header, so the address leads back to the name and port by which the client
  // came.
  const std::string host = request.header("Host").value_or("127.0.0.1");
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> json(text);
  json.StartObject();
  json.Key("device_code");
  json.String(deviceCode.c_str());
  json.Key("user_code");
  json.String(userCode.c_str());
  json.Key("verification_url");
  json.String(("https://" + host + "/device").c_str());
  json.Key("interval");
  json.Int64(m_settings.deviceInterval.count());
  json.Key("expires_in");
  json.Int64(m_settings.deviceExpiry.count());
  json.EndObject();
  return Response::json(200, text.GetString());
}

// The number belongs to the page and not to a grant, as the page does not know yet which code will
// be typed.
Response OAuth::devicePage(const Request&) {
  // As the consent form, a one-time request number keeps other pages from submitting it.
  forgetOld();
  const std::string pageId = randomHex(16);
  m_devicePages[pageId] = Clock::now();
  const std::string content =
      "<h1>Вход на устройстве</h1>\n<p>Введите код, который показывает программа.</p>\n"
      "<form method=\"post\" action=\"/device\">\n"
      "<input type=\"hidden\" name=\"request\" value=\"" +
      pageId +
      "\">\n"
      "<p><input type=\"text\" id=\"code\" name=\"code\" autocomplete=\"off\" autofocus></p>\n"
      "<button type=\"submit\" id=\"allow\" name=\"decision\" value=\"allow\">Разрешить</button>\n"
      "<button type=\"submit\" id=\"deny\" name=\"decision\" value=\"deny\">Отказать</button>\n"
      "</form>\n"
      "<p><small>Это локальный эмулятор Диска: файлы хранятся в папке на этом компьютере.</small></p>\n";
  return Response::html(200, page("Вход на устройстве", content));
}

Response OAuth::deviceDecide(const Request& request) {
  const auto form = parseQuery(request.body);
  const auto pageId = form ? find(*form, "request") : std::nullopt;
  const auto pageIt = pageId ? m_devicePages.find(*pageId) : m_devicePages.end();
  if (pageIt == m_devicePages.end() || Clock::now() - pageIt->second > kConsentLifetime)
    return errorPage("Запрос устарел", "Страница входа устарела. Откройте её заново.");
  // Spent before the code is looked at, so after a mistyped code the user has to open the page
  // again.
  m_devicePages.erase(pageIt);

  // The code as people type it: any letter case, with or without the dash and blanks.
  const auto simple = [](std::string_view code) {
    // "kmrt wxbd" and "KMRT-WXBD" both become "KMRTWXBD". The stored code goes through the same
    // steps, so its dash does not matter.
    std::string kept;
    for (const char c : code)
      if (c != '-' && c != ' ') kept += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return kept;
  };
  const std::string entered = simple(find(*form, "code").value_or(""));
  const auto now = Clock::now();
  // The map is keyed by device code, so the user code needs a search. Only waiting grants match:
  // once answered, a grant cannot be changed by typing its code again.
  const auto grant = std::find_if(m_deviceGrants.begin(), m_deviceGrants.end(), [&](const auto& item) {
    return item.second.state == DeviceGrant::State::Waiting && now - item.second.issued < m_settings.deviceExpiry &&
           !entered.empty() && simple(item.second.userCode) == entered;
  });
  if (grant == m_deviceGrants.end())
    return errorPage("Неверный код", "Такого кода нет или его срок истёк. Проверьте код в программе.");
  const auto decision = find(*form, "decision");
  if (decision != "allow" && decision != "deny")
    return errorPage("Ошибка запроса", "Не выбран ответ на запрос доступа.");
  // Only the answer is noted here; the tokens are made when the program polls next and reaches
  // deviceToken.
  grant->second.state = decision == "allow" ? DeviceGrant::State::Allowed : DeviceGrant::State::Denied;
  return Response::html(200, page("Готово", decision == "allow"
                                                ? "<h1>Вход разрешён</h1>\n<p>Вернитесь к программе.</p>\n"
                                                : "<h1>Вход отклонён</h1>\n<p>Программа не получит доступа.</p>\n"));
}

// One poll of the device flow. Errors such as authorization_pending and slow_down keep the grant,
// so the program can go on asking with the same code.
Response OAuth::deviceToken(const QueryList& form) {
  const auto code = find(form, "code");
  if (!code || code->empty()) return tokenError("invalid_request", "Code is missing");
  const auto it = m_deviceGrants.find(*code);
  if (it == m_deviceGrants.end()) return tokenError("invalid_grant", "Code is invalid");
  DeviceGrant& device = it->second;
  const auto now = Clock::now();
  // Tested before the user's answer, so even an allowed grant is lost when it is fetched too late.
  // The entry stays a while, so that the program hears "expired_token" rather than
  // "invalid_grant".
  if (now - device.issued >= m_settings.deviceExpiry) return tokenError("expired_token", "Code has expired");
  // The first poll has no predecessor and is never early.
  const bool early = device.lastPoll && now - *device.lastPoll < device.interval;
  // Set on early polls too, so the wait starts again from each one. With an interval of 5 seconds,
  // polls at 0 and 3 make it 10, and the next is in time from 13 on.
  device.lastPoll = now;
  if (early) {
    device.interval += std::chrono::seconds(5);
    return tokenError("slow_down", "Polled too often");
  }
  switch (device.state) {
    case DeviceGrant::State::Waiting:
      return tokenError("authorization_pending", "The user has not entered the code yet");
    case DeviceGrant::State::Denied:
      // The refusal is told once; a further poll finds no grant and gets "invalid_grant".
      m_deviceGrants.erase(it);
      return tokenError("access_denied", "The user denied access");
    case DeviceGrant::State::Allowed:
      break;
  }
  // A grant yields tokens a single time. From here on `device` and `it` must not be used.
  m_deviceGrants.erase(it);
  std::string refreshToken = "1:" + randomHex(28);
  m_refreshTokens.insert(refreshToken);
  return grant(std::move(refreshToken));
}

Response OAuth::exchangeCode(const QueryList& form) {
  const auto code = find(form, "code");
  if (!code || code->empty()) return tokenError("invalid_request", "Code is missing");
  const auto it = m_codes.find(*code);
  if (it == m_codes.end()) return tokenError("invalid_grant", "Code is invalid");
  // A used code stays in the map marked as used, so a second attempt gets this message. Once
  // forgetOld has dropped it, the answer is "Code is invalid".
  if (it->second.used) return tokenError("invalid_grant", "Code has already been used");
  if (Clock::now() - it->second.issued > kCodeLifetime) return tokenError("invalid_grant", "Code has expired");
  // The authorization request carried no redirect address, so the token request may leave it empty.
  if (const auto redirect = find(form, "redirect_uri");
      redirect && !redirect->empty() && *redirect != m_settings.redirectUri)
    return tokenError("invalid_grant", "Redirect URI mismatch");
  // Marked after all checks, so a request refused for its redirect address leaves the code usable.
  it->second.used = true;

  std::string refreshToken = "1:" + randomHex(28);
  m_refreshTokens.insert(refreshToken);
  return grant(std::move(refreshToken));
}

// Without rotation the same refresh token is returned and goes on working. With rotation the old
// one is removed and a new one stored, so each works once and a client must keep the latest.
// Refresh tokens have no expiry time here.
Response OAuth::refresh(const QueryList& form) {
  const auto given = find(form, "refresh_token");
  if (!given || given->empty()) return tokenError("invalid_request", "Refresh token is missing");
  const auto it = m_refreshTokens.find(*given);
  if (it == m_refreshTokens.end()) return tokenError("invalid_grant", "Refresh token is invalid or has been revoked");
  if (!m_settings.rotateRefreshTokens) return grant(*given);
  m_refreshTokens.erase(it);
  std::string rotated = "1:" + randomHex(28);
  m_refreshTokens.insert(rotated);
  return grant(std::move(rotated));
}

// The common end of all three grants. It records only the access token; the caller must have put
// the refresh token into m_refreshTokens already, or refresh would turn it down.
Response OAuth::grant(std::string refreshToken) {
  const std::string accessToken = "y0_" + randomHex(28);
  m_tokens[accessToken] = Clock::now() + m_settings.tokenLifetime;

  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> json(text);
  json.StartObject();
  json.Key("token_type");
  json.String("bearer");
  json.Key("access_token");
  json.String(accessToken.c_str());
  json.Key("expires_in");
  json.Int64(m_settings.tokenLifetime.count());
  json.Key("refresh_token");
  json.String(refreshToken.c_str());
  json.EndObject();
  Response response = Response::json(200, text.GetString());
  response.headers.emplace_back("Cache-Control", "no-store");
  response.headers.emplace_back("Pragma", "no-cache");
  return response;
}

// "OAuth y0_ab" splits into the scheme "OAuth" and the token "y0_ab". The scheme is compared
// without regard to letter case, the token exactly.
bool OAuth::accepts(const std::optional<std::string>& authorization) const {
  if (!authorization) return false;
  // The service takes its own scheme and the standard one alike: a client that renewed its token goes
  // on with the "bearer" type the token endpoint names.
  const std::string_view value = *authorization;
  const std::size_t blank = value.find(' ');
  // Refuses a value without a blank or with nothing after it. A second blank would become part of
  // the token, which is then not found.
  if (blank == std::string_view::npos || blank + 1 == value.size()) return false;
  const std::string_view scheme = value.substr(0, blank);
  if (!equalsIgnoringCase(scheme, "OAuth") && !equalsIgnoringCase(scheme, "Bearer")) return false;
  // The key is a string_view, so the map must allow lookup by a type other than its own key.
  const auto it = m_tokens.find(value.substr(blank + 1));
  // Strictly less: a token is refused from the very instant of its expiry, which expireTokens
  // relies on.
  return it != m_tokens.end() && Clock::now() < it->second;
}

// Makes all access tokens unusable at once and returns how many were still valid. Refresh tokens
// are untouched, so a client can renew its access.
std::size_t OAuth::expireTokens() {
  const auto now = Clock::now();
  std::size_t valid = 0;
  for (auto& [token, expires] : m_tokens) {
    if (now < expires) ++valid;
    // Moves only future times back to now; a token that had expired earlier keeps its time.
    expires = std::min(expires, now);
  }
  return valid;
}

// Reached from the form and from automatic approval alike, so both give a code of the same kind,
// unused and counted from now.
Response OAuth::approve(const std::optional<std::string>& state) {
  forgetOld();
  const std::string code = randomHex(8);
  m_codes[code] = {Clock::now(), false};
  return redirectTo("code=" + code, state);
}

// The query must come encoded already; only the state is encoded here. A registered address that
// has a "?" of its own is continued with "&".
Response OAuth::redirectTo(const std::string& query, const std::optional<std::string>& state) const {
  std::string location = m_settings.redirectUri;
  location += location.find('?') == std::string::npos ? '?' : '&';
  location += query;
  if (state) location += "&state=" + percentEncode(*state);
  return Response::redirect(location);
}

// Runs when a new page, device grant or code is about to be stored; no timer calls it. Entries may
// therefore outlive their time, which is why the methods that read them check the age themselves.
void OAuth::forgetOld() {
  const auto now = Clock::now();
  std::erase_if(m_consents, [&](const auto& item) { return now - item.second.asked > kConsentLifetime; });
  // Kept for twice the lifetime, 20 minutes, so that between 10 and 20 an unused code is reported
  // as expired rather than unknown. Device grants below follow the same rule.
  std::erase_if(m_codes, [&](const auto& item) { return now - item.second.issued > 2 * kCodeLifetime; });
  std::erase_if(m_devicePages, [&](const auto& item) { return now - item.second > kConsentLifetime; });
  std::erase_if(m_deviceGrants,
                [&](const auto& item) { return now - item.second.issued > 2 * m_settings.deviceExpiry; });
}

}  // namespace diskferry::emulator
