/*
 * Talks to the disk service's REST interface: lists, creates and probes folders, asks for an
 * upload address and sends a file to it. Requests that take a DiskApi set the client's headers
 * anew and turn an HttpError into -1 or nullopt, while upload lets it through to its caller.
 * listFolder gets the first page and has fetchRemainingPages merge the later ones into a single
 * JSON text, the form readListing takes apart into folder names. The folder requests encode their
 * paths themselves; requestUploadLink expects one that is already encoded.
 */
#include "disk/disk_requests.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QIODevice>
#include <algorithm>

#include "disk/http_client.h"
#include "disk/request_head.h"

namespace diskferry {

namespace {

// Iterative parsing keeps deeply nested JSON from exhausting the call stack, and validation turns
// malformed UTF-8 in strings into a parse error.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// The most a listing page may take: some 150,000 entries at the size the service writes them, far
// beyond any one page of a real folder. Every other answer the program keeps (an upload link, the
// test command's answers) stays within the client's 1 MiB.
constexpr AnswerBody kListingPage = AnswerBody::upTo(256 * 1024 * 1024);

// '/' is not in the list, so path separators survive. '%' is, so text that is already encoded
// would be encoded again: "%20" becomes "%2520".
bool copiedAsIs(char32_t c) {
  if (c < 0x21 || c >= 0x7F) return false;  // DEL is a control character and is escaped too
  static constexpr std::string_view kEscaped = "*<>#%\"{}|\\^[]`+&";
  return kEscaped.find(static_cast<char>(c)) == std::string_view::npos;
}

// The client keeps custom headers from one request to the next, so without the clearing each call
// would add another Authorization line.
void setHeaders(const DiskApi& api) {
  api.http.clearCustomHeaders();
  api.http.addCustomHeader("Authorization", "OAuth " + api.token.toStdString());
  api.http.addCustomHeader("Accept", "*/*");
}

// The value must be a JSON object, since FindMember asserts that. The pointer returned belongs to
// the document and is good only while that stays unchanged.
const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// The "items" array of a listing document, or nothing when the document is not one.
rapidjson::Value* listingItems(rapidjson::Document& doc) {
  if (!doc.IsObject()) return nullptr;
  const auto embedded = doc.FindMember("_embedded");
  if (embedded == doc.MemberEnd() || !embedded->value.IsObject()) return nullptr;
  const auto items = embedded->value.FindMember("items");
  if (items == embedded->value.MemberEnd() || !items->value.IsArray()) return nullptr;
  return &items->value;
}

// The service hands out a listing a page at a time; the pages after the first are fetched here
// and their entries joined to the first page's, so that callers see every entry of the folder.
// Returns false with the failure text when a later page cannot be had.
bool fetchRemainingPages(const DiskApi& api, const std::string& url, QString& responseText) {
  rapidjson::Document doc;
  const QByteArray first = responseText.toUtf8();
  doc.Parse<kParseFlags>(first.constData(), std::size_t(first.size()));
  // A first page that is no listing, or that is already complete, stays as it came and counts as
  // success here; readListing is the one that names what is wrong with it.
  if (doc.HasParseError()) return true;
  rapidjson::Value* items = listingItems(doc);
  if (!items) return true;
  const rapidjson::Value* total = member(doc["_embedded"], "total");
  if (!total || !total->IsUint64() || total->GetUint64() <= items->Size()) return true;

  const std::uint64_t wanted = total->GetUint64();
  // With a total of 250 and 100 entries on the first page, this asks for limit=150 and offset=100;
  // if 100 more arrive, then for limit=50 and offset=200. The total of the first page stays the
  // goal, and each pass adds entries or leaves the loop, so it ends.
  while (items->Size() < wanted) {
    const std::uint64_t offset = items->Size();
    const std::string pageUrl = url + "&limit=" + std::to_string(wanted - offset) + "&offset=" + std::to_string(offset);
    QString pageText;
    try {
      setHeaders(api);
      pageText = api.http.get(pageUrl, kListingPage);
    } catch (const HttpError& e) {
      responseText = QString::fromUtf8(e.what());
      return false;
    }
    rapidjson::Document page;
    const QByteArray bytes = pageText.toUtf8();
    page.Parse<kParseFlags>(bytes.constData(), std::size_t(bytes.size()));
    rapidjson::Value* pageItems = page.HasParseError() ? nullptr : listingItems(page);
    if (!pageItems) {
      responseText = QStringLiteral("The listing's page from offset %1 is not a listing document.").arg(offset);
      return false;
    }
    if (pageItems->Empty()) break;  // the folder shrank meanwhile
    // The entries are deep-copied with doc's allocator because page, which owns the originals, is
    // destroyed at the end of this pass.
    for (auto& item : pageItems->GetArray())
      items->PushBack(rapidjson::Value(item, doc.GetAllocator()), doc.GetAllocator());
  }
  rapidjson::StringBuffer out;
  rapidjson::Writer<rapidjson::StringBuffer> writer(out);
  doc.Accept(writer);
  responseText = QString::fromUtf8(out.GetString(), qsizetype(out.GetSize()));
  return true;
}

}  // namespace

QString encodePath(const QString& text) {
  QString out;
  out.reserve(text.size() * 3);
  // Going through UCS-4 joins surrogate pairs, so a character beyond the basic plane is encoded as
  // one UTF-8 sequence and not as two broken halves.
  for (const char32_t c : text.toUcs4()) {
    if (copiedAsIs(c)) {
      out.append(QChar(char16_t(c)));
      continue;
    }
    // Each UTF-8 byte gets its own escape: "é" is the bytes C3 A9 and becomes "%C3%A9". In the
    // pattern only "%1" is replaced, so the percent sign before it stays.
    for (const char byte : QString::fromUcs4(&c, 1).toUtf8())
      out.append(QStringLiteral("%%1").arg(uint(static_cast<unsigned char>(byte)), 2, 16, QLatin1Char('0')).toUpper());
  }
  return out;
}

int listFolder(const DiskApi& api, const QString& nameParentFolder, QString& responseText) {
  const std::string url = api.apiBase + "/v1/disk/resources?path=" + encodePath(nameParentFolder).toStdString();
  try {
    setHeaders(api);
    responseText = api.http.get(url, kListingPage);
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    return -1;
  }
  // 200 is a fixed mark for a complete listing, not the status of the last answer. On -1
  // responseText holds the failure text, even if the first page had arrived.
  return fetchRemainingPages(api, url, responseText) ? 200 : -1;
}

int createFolder(const DiskApi& api, const QString& parentPath, const QString& nameNewFolder, QString& responseText) {
  // A parent that ends in a slash gets no second one: "disk:/" and "a" give "disk:/a", while
  // "disk:/a" and "b" give "disk:/a/b".
  const QString joined = parentPath.endsWith(QLatin1Char('/')) ? parentPath + nameNewFolder
                                                               : parentPath + QLatin1Char('/') + nameNewFolder;
  const std::string url = api.apiBase + "/v1/disk/resources/?path=" + encodePath(joined).toStdString();
  try {
    setHeaders(api);
    api.http.put(url, nullptr, AnswerBody::dropped());
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    return -1;
  }
  return 200;
}

// Asks for the same address as listFolder but throws the answer away, so 200 means that the
// request succeeded and nothing about the content. responseText is written on failure alone.
int probeFolder(const DiskApi& api, const QString& path, QString& responseText) {
  const std::string url = api.apiBase + "/v1/disk/resources?path=" + encodePath(path).toStdString();
  try {
    setHeaders(api);
    api.http.get(url);
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    return -1;
  }
  return 200;
}

// The path goes into the query as it stands and must have been through encodePath, or an '&' in a
// file name would end the parameter early. Each failure, from a refused request to a missing
// "href", gives nullopt without a reason.
std::optional<std::string> requestUploadLink(const DiskApi& api, const QString& encodedFilePath) {
  const std::string url =
      api.apiBase + "/v1/disk/resources/upload?path=" + encodedFilePath.toStdString() + "&overwrite=true";
  QString answer;
  try {
    setHeaders(api);
    answer = api.http.get(url);
  } catch (const HttpError&) {
    return std::nullopt;
  }
  const QByteArray bytes = answer.toUtf8();
  rapidjson::Document doc;
  doc.Parse<kParseFlags>(bytes.constData(), std::size_t(bytes.size()));
  if (doc.HasParseError() || !doc.IsObject()) return std::nullopt;
  const rapidjson::Value* href = member(doc, "href");
  if (!href || !href->IsString()) return std::nullopt;
  return std::string(href->GetString(), href->GetStringLength());
}

// Sets no headers itself: it sends the custom ones the client still holds, which right after
// requestUploadLink are the token's.
void upload(HttpClient& http, const std::string& href, QIODevice& file) {
  // The upload carries the token and the file: it never leaves TLS, whatever address the service
  // names.
  const auto target = parseUrl(href);
  if (const Url* url = std::get_if<Url>(&target); url && !url->https)
    throw HttpError("The upload address is not an https address; the file was not sent.");
  http.put(href, &file, AnswerBody::dropped());
}

// The two flags tell how far the checks got before an error. Folders read before a faulty entry
// stay in the result, so check error before using the list as complete.
ListingReading readListing(const QString& responseText) {
  ListingReading r;
  const QByteArray bytes = responseText.toUtf8();
  rapidjson::Document doc;
  doc.Parse<kParseFlags>(bytes.constData(), std::size_t(bytes.size()));
  if (doc.HasParseError() || !doc.IsObject()) {
    r.error = QStringLiteral("The listing is not a JSON object.");
    return r;
  }
  const rapidjson::Value* embedded = member(doc, "_embedded");
  if (!embedded || !embedded->IsObject()) {
    r.error = QStringLiteral("The listing has no \"_embedded\" object.");
    return r;
  }
  r.embeddedOk = true;
  const rapidjson::Value* items = member(*embedded, "items");
  if (!items || !items->IsArray()) {
    r.error = QStringLiteral("The listing has no \"items\" array.");
    return r;
  }
  r.itemsOk = true;
  for (rapidjson::SizeType i = 0; i < items->Size(); ++i) {
    const rapidjson::Value& item = (*items)[i];
    const rapidjson::Value* type = item.IsObject() ? member(item, "type") : nullptr;
    if (!type || !type->IsString()) {
      r.error = QStringLiteral("Entry %1 of the listing has no \"type\".").arg(i);
      return r;
    }
    // Other entries are passed over before their name is looked at, so a file without a name is no
    // error, but a folder without one is.
    if (std::string_view(type->GetString(), type->GetStringLength()) != "dir") continue;
    const rapidjson::Value* name = member(item, "name");
    if (!name || !name->IsString()) {
      r.error = QStringLiteral("Folder entry %1 of the listing has no \"name\".").arg(i);
      return r;
    }
    r.folders.append(QString::fromUtf8(name->GetString(), qsizetype(name->GetStringLength())));
  }
  return r;
}

}  // namespace diskferry
