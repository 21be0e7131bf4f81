#pragma once

#include <rapidjson/document.h>

#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace diskferry {

// How far a listing fetched a page at a time may grow. A folder's listing is read up to its first
// 100,000 entries, far beyond what the service's own clients show: the rest of a larger folder is left
// unread, and the caller is told so. The bytes bound the text of all pages together (counted in its
// characters), which is held in memory as one document.
struct ListingLimits {
  std::uint64_t entries = 100'000;
  std::size_t bytes = std::size_t(256) << 20;
  // A later page is asked for at most this many entries: some hundreds of KiB as the service writes
  // them.
  std::uint64_t perPage = 1000;
};

// Joins the pages of one folder's listing. The first page's "_embedded" "total" says how many
// entries the folder holds; later pages are asked from the number of entries held so far, and their
// entries are moved (never copied) behind the first page's. The paging ends when the entries reach
// the total or the bound, or at the first page that holds fewer entries than it was asked for (the
// first page: than its own "limit" says); nothing the service sends can make it go on for ever.
// Pure: the caller fetches the pages.
class ListingPages {
 public:
  struct Request {
    std::uint64_t offset;
    std::uint64_t limit;
  };

  // A first page that is not a listing document asks for no further page (the caller's reading of
  // the text fails as usual).
  ListingPages(const QString& firstPage, const ListingLimits& limits);

  // The next page to ask for; nothing when the listing is whole or has failed.
  std::optional<Request> next() const;
  // Joins the page asked for by next(); false, with failure() telling why, when it is not a listing
  // document or the pages together pass limits.bytes.
  bool add(const QString& page);

  // Why the listing cannot be had whole; empty while it can.
  const QString& failure() const { return m_failure; }
  // Whether a later page brought entries; only then does the listing differ from the first page.
  bool joined() const { return m_joined; }
  // The folder holds more entries than limits.entries, and the listing stops at them: how many it
  // holds, or nothing when the listing is not cut short.
  std::optional<std::uint64_t> cutAtBound() const;
  // The first page's document with every later page's entries in its "items".
  QString joinedText() const;

 private:
  ListingLimits m_limits;
  rapidjson::Document m_doc;
  rapidjson::Value* m_items = nullptr;  // in m_doc; null when the first page is not a listing
  std::uint64_t m_total = 0;
  std::uint64_t m_wanted = 0;  // the entries to hold: the total, at most limits.entries
  std::uint64_t m_bytes = 0;
  bool m_ended = false;  // a page brought no entry
  bool m_joined = false;
  QString m_failure;
};

}  // namespace diskferry
