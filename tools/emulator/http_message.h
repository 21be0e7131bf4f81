#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace diskferry::emulator {

using HeaderList = std::vector<std::pair<std::string, std::string>>;
using QueryList = std::vector<std::pair<std::string, std::string>>;

// A request as the services see it once its header (and a small body, when one is kept) has arrived.
struct Request {
  std::string method;
  std::string target;  // as received
  std::string path;    // the target up to "?"
  std::string query;   // the target after "?", not decoded
  HeaderList headers;  // as received, in order
  std::string body;    // only for the small form and JSON bodies; uploads go to a file

  // The first header of that name, compared without regard to letter case.
  std::optional<std::string> header(std::string_view name) const;
};

struct Response {
  int status = 200;
  std::string reason;  // empty: the standard reason phrase
  HeaderList headers;
  std::string body;

  static Response json(int status, std::string body);
  static Response html(int status, std::string body);
  static Response redirect(std::string location);
  static Response empty(int status);
  // The disk service's error document: {"message", "description", "error"}.
  static Response error(int status, std::string_view message, std::string_view description, std::string_view error);
};

std::string_view reasonPhrase(int status);

// A JSON object whose members are all strings, in the order given.
std::string jsonStrings(std::initializer_list<std::pair<std::string_view, std::string_view>> members);

// Splits a query or form body at "&" and "=", decoding every name and value once ("+" is a blank).
// Empty when an escape is malformed.
std::optional<QueryList> parseQuery(std::string_view text);
std::optional<std::string> percentDecode(std::string_view text, bool plusIsBlank);
// The value of the first pair named `name`.
std::optional<std::string> find(const QueryList& list, std::string_view name);

// Escapes every byte but ASCII letters, digits and "-._~", as a query value must be.
std::string percentEncode(std::string_view text);
std::string htmlEscape(std::string_view text);
bool equalsIgnoringCase(std::string_view a, std::string_view b);
bool isValidUtf8(std::string_view text);

// An RFC 7231 date for the Date header.
std::string httpDate();

}  // namespace diskferry::emulator
