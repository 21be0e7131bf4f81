// The listing reader and the joining of a listing's pages. The input is the pages, cut at each NUL
// byte (no JSON text holds one): the first page, then the later pages in the order they are asked.

#include <QString>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "disk/disk_requests.h"
#include "disk/listing_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  const auto nextPage = [&rest] {
    const std::size_t end = rest.find('\0');
    const std::string_view page = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    return QString::fromUtf8(page.data(), qsizetype(page.size()));
  };

  const QString first = nextPage();
  diskferry::readListing(first);
  diskferry::ListingLimits limits;
  limits.entries = 10000;
  limits.bytes = 1 << 20;
  diskferry::ListingPages pages(first, limits);
  while (pages.next() && !rest.empty()) {
    if (!pages.add(nextPage())) return 0;
  }
  // Whatever the pages held, what they join into is a listing document again.
  if (pages.joined() && !diskferry::readListing(pages.joinedText()).itemsOk) std::abort();
  return 0;
}
