/*
 * Holds the HTTP building blocks of the emulator: ready-made responses, status phrases, and the
 * text conversions for queries, HTML, JSON and dates. The functions keep no state between calls
 * and depend on their arguments alone, except httpDate, which reads the clock. Decoding reports
 * malformed input as an empty optional and never returns a partial result. parseQuery splits first
 * and decodes each part with percentDecode, and find then looks names up in the list it returns.
 */
#include "http_message.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <ctime>

namespace diskferry::emulator {

namespace {

constexpr std::string_view kJson = "application/json; charset=utf-8";

// Returns -1 for anything but a hex digit, which percentDecode turns into a refusal.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<std::string> Request::header(std::string_view name) const {
  for (const auto& [key, value] : headers)
    if (equalsIgnoringCase(key, name)) return value;
  return std::nullopt;
}

Response Response::json(int status, std::string body) {
  // The fields are filled in the order status, reason, headers, body; the empty reason leaves the
  // standard phrase in force.
  return {status, {}, {{"Content-Type", std::string(kJson)}}, std::move(body)};
}

Response Response::html(int status, std::string body) {
  return {status, {}, {{"Content-Type", "text/html; charset=utf-8"}, {"Cache-Control", "no-store"}}, std::move(body)};
}

Response Response::redirect(std::string location) {
  return {302, {}, {{"Location", std::move(location)}, {"Cache-Control", "no-store"}}, {}};
}

Response Response::empty(int status) { return {status, {}, {}, {}}; }

Response Response::error(int status, std::string_view message, std::string_view description, std::string_view error) {
  return Response::json(status, jsonStrings({{"message", message}, {"description", description}, {"error", error}}));
}

std::string jsonStrings(std::initializer_list<std::pair<std::string_view, std::string_view>> members) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> json(text);
  json.StartObject();
  for (const auto& [name, value] : members) {
    json.Key(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    json.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  }
  json.EndObject();
  return text.GetString();
}

std::string_view reasonPhrase(int status) {
  switch (status) {
    case 100:
      return "Continue";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 423:
      return "Locked";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    case 507:
      return "Insufficient Storage";
    // A fault rule may name any status from 100 to 999, so a code outside the table still needs
    // some phrase.
    default:
      return "Unknown";
  }
}

// With plusIsBlank, "a%2Fb+c" gives "a/b c"; without it the plus stays.
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must exist: in "ab%4" the sign is at 2 and 2 + 2 reaches the size 4, so it is
      // refused, while "%41" passes with 2 against 3.
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = hexValue(text[i + 1]);
      const int low = hexValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out.push_back(static_cast<char>(high * 16 + low));
      // Skips the two digits; the loop's own step passes the last of the three characters.
      i += 2;
    } else if (c == '+' && plusIsBlank) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// Splitting comes before decoding, so an escaped "&" or "=" stays part of its value.
// "a=1&&b=x%26y&c" gives a = "1", b = "x&y" and c = "", the empty pair being skipped.
std::optional<QueryList> parseQuery(std::string_view text) {
  QueryList list;
  while (!text.empty()) {
    const std::size_t amp = text.find('&');
    const std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view{} : text.substr(amp + 1);
    if (pair.empty()) continue;
    // Only the first "=" separates: "a=b=c" is the name "a" with the value "b=c".
    const std::size_t eq = pair.find('=');
    auto name = percentDecode(pair.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), true);
    if (!name || !value) return std::nullopt;
    list.emplace_back(std::move(*name), std::move(*value));
  }
  return list;
}

// Names are compared with letter case. A name given without a value yields an empty string rather
// than nothing, so callers that need a value test for both.
std::optional<std::string> find(const QueryList& list, std::string_view name) {
  for (const auto& [key, value] : list)
    if (key == name) return value;
  return std::nullopt;
}

// Works on bytes, so a character of several bytes gives several escapes: the bytes C3 A9 become
// "%C3%A9". Three characters per byte is the worst case reserved for.
std::string percentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // std::isalnum follows the locale and may accept bytes above 0x7F; the second test keeps those
    // escaped. The unsigned cast matters because a negative argument is undefined.
    if (std::isalnum(byte) && byte < 0x80) {
      out.push_back(c);
    } else if (c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

// Both kinds of quote are escaped, so the result fits a quoted attribute as well as plain text.
// Each input character is handled once, so the "&" of a written entity is not escaped again.
std::string htmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// Besides the bit patterns it refuses overlong forms, surrogates and codes above 0x10FFFF. An
// empty text is valid.
bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t code = 0;
    if (lead < 0x80) {
      ++i;
      continue;
    } else if ((lead & 0xE0) == 0xC0) {
      extra = 1;
      code = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
      extra = 2;
      code = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
      extra = 3;
      code = lead & 0x07;
    } else {
      return false;
    }
    // The last continuation byte must lie inside the text: a lone C3 at index 0 needs index 1, and
    // the size is 1.
    if (i + extra >= text.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 * 64 + 0x29 gives 0xE9.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by the number of continuation bytes; entry 0 is a filler, as ASCII has already been
    // passed over. C0 80 decodes to 0, below 0x80, and is refused as overlong.
    static constexpr char32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[extra] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += extra + 1;
  }
  return true;
}

std::string httpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  // gmtime_r fills the caller's struct, where gmtime would share one among threads. strftime takes
  // day and month names from the locale, so they are English while the process stays in the "C"
  // locale.
  gmtime_r(&now, &utc);
  char buffer[64];
  std::strftime(buffer, sizeof buffer, "%a, %d %b %Y %H:%M:%S GMT", &utc);
  return buffer;
}

}  // namespace diskferry::emulator
