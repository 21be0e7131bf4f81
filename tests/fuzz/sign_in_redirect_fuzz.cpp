// The sign-in's reading of the addresses its browser reports: what kind of redirect an address is,
// and the value it carries. The input is the redirect URI up to its first NUL byte, then the address,
// both UTF-8. Checked: the kind does not change with the letter case of ASCII letters; a code or
// error redirect begins with the redirect URI; the value is the text after the first "=" up to the
// next "&" or "=", and so holds neither.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "auth/redirect_address.h"

namespace {

using diskferry::RedirectKind;

void check(bool condition) {
  if (!condition) std::abort();
}

QString swapAsciiCase(QString text) {
  for (QChar& c : text) {
    if (c >= u'a' && c <= u'z')
      c = QChar(c.unicode() - 0x20);
    else if (c >= u'A' && c <= u'Z')
      c = QChar(c.unicode() + 0x20);
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t end = input.find('\0');
  const std::string_view uriBytes = input.substr(0, end);
  const std::string_view addressBytes = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
  const QString redirectUri = QString::fromUtf8(uriBytes.data(), qsizetype(uriBytes.size()));
  const QString address = QString::fromUtf8(addressBytes.data(), qsizetype(addressBytes.size()));

  const RedirectKind kind = diskferry::classifyRedirect(address, redirectUri);
  check(kind == diskferry::classifyRedirect(swapAsciiCase(address), redirectUri));
  check(kind == diskferry::classifyRedirect(address, swapAsciiCase(redirectUri)));
  if (kind != RedirectKind::Other)
    check(address.size() > redirectUri.size() && address.startsWith(redirectUri, Qt::CaseInsensitive));

  const QString value = diskferry::redirectValue(address);
  const qsizetype equals = address.indexOf(u'=');
  if (equals < 0) {
    check(value.isEmpty());
  } else {
    qsizetype stop = equals + 1;
    while (stop < address.size() && address.at(stop) != u'&' && address.at(stop) != u'=') ++stop;
    check(value == address.mid(equals + 1, stop - equals - 1));
  }
  return 0;
}
