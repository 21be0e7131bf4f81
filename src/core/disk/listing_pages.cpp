#include "disk/listing_pages.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QByteArray>
#include <algorithm>

#include "http/bounded_json.h"

namespace diskferry {

namespace {

// The "items" array of a listing document, or nothing when the document is not one. Members are
// looked up as the reading does: the first of a duplicated name counts.
rapidjson::Value* listingItems(rapidjson::Document& doc) {
  if (!doc.IsObject()) return nullptr;
  const auto embedded = doc.FindMember("_embedded");
  if (embedded == doc.MemberEnd() || !embedded->value.IsObject()) return nullptr;
  const auto items = embedded->value.FindMember("items");
  if (items == embedded->value.MemberEnd() || !items->value.IsArray()) return nullptr;
  return &items->value;
}

}  // namespace

ListingPages::ListingPages(const QString& firstPage, const ListingLimits& limits) : m_limits(limits) {
  m_bytes = std::uint64_t(firstPage.size());
  if (!parseBoundedJson(firstPage, m_doc)) return;
  m_items = listingItems(m_doc);
  if (!m_items) return;
  const rapidjson::Value& embedded = m_doc["_embedded"];
  const auto total = embedded.FindMember("total");
  if (total == embedded.MemberEnd() || !total->value.IsUint64()) return;
  m_total = total->value.GetUint64();
  m_wanted = std::min(m_total, m_limits.entries);
  // A first page that holds fewer entries than its own limit is the whole listing.
  const auto limit = embedded.FindMember("limit");
  if (limit != embedded.MemberEnd() && limit->value.IsUint64() && m_items->Size() < limit->value.GetUint64())
    m_ended = true;
}

std::optional<ListingPages::Request> ListingPages::next() const {
  if (!m_items || m_ended || !m_failure.isEmpty()) return std::nullopt;
  const std::uint64_t held = m_items->Size();
  if (held >= m_wanted) return std::nullopt;
  return Request{held, std::min(m_wanted - held, m_limits.perPage)};
}

std::optional<std::uint64_t> ListingPages::cutAtBound() const {
  if (!m_items || !m_failure.isEmpty() || m_total <= m_limits.entries || m_items->Size() < m_limits.entries)
    return std::nullopt;
  return m_total;
}

bool ListingPages::add(const QString& page) {
  const std::uint64_t offset = m_items->Size();
  m_bytes += std::uint64_t(page.size());
  if (m_bytes > m_limits.bytes) {
    m_failure = QStringLiteral("The listing is larger than %1 bytes.").arg(m_limits.bytes);
    return false;
  }
  // The page's values are made in the joined document's allocator, so its entries can be moved over.
  rapidjson::Document pageDoc(&m_doc.GetAllocator());
  rapidjson::Value* pageItems = parseBoundedJson(page, pageDoc) ? listingItems(pageDoc) : nullptr;
  if (!pageItems) {
    m_failure = QStringLiteral("The listing's page from offset %1 is not a listing document.").arg(offset);
    return false;
  }
  // A page that holds fewer entries than asked for ends the listing: the folder shrank meanwhile, or the
  // service has nothing more to give, however large a total it claims.
  const std::uint64_t asked = std::min(m_wanted - offset, m_limits.perPage);
  if (pageItems->Size() < asked) m_ended = true;
  // Entries beyond those asked for are not taken.
  for (rapidjson::SizeType i = 0; i < pageItems->Size() && i < asked; ++i)
    m_items->PushBack((*pageItems)[i], m_doc.GetAllocator());
  m_joined = m_joined || !pageItems->Empty();
  return true;
}

QString ListingPages::joinedText() const {
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  writeJson(m_doc, writer);
  return QString::fromUtf8(out.GetString(), qsizetype(out.GetSize()));
}

}  // namespace diskferry
