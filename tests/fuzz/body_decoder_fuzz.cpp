// The body decoder over any Content-Type value and body a service may send: the input is the value up
// to its first line feed (a header line holds none), then the body. The charset named goes to the
// converters of Qt as it stands. Checked: a type that names no charset reads the body as Latin-1,
// one character per byte.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "http/exchange.h"
#include "http/request_head.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\n');
  const std::string contentType(input.substr(0, end));
  const std::string body = end == std::string_view::npos ? std::string() : std::string(input.substr(end + 1));

  const QString text = diskferry::decodeBody(body, contentType);
  if (diskferry::lowerCase(contentType).find("charset=") == std::string::npos &&
      text != QString::fromLatin1(body.data(), qsizetype(body.size())))
    std::abort();
  return 0;
}
