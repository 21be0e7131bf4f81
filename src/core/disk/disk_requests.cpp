#include "disk/disk_requests.h"

#include <rapidjson/document.h>

#include <QIODevice>
#include <QUrl>
#include <cctype>
#include <cstdint>
#include <utility>

#include "http/bounded_json.h"
#include "http/http_client.h"
#include "http/request_head.h"
#include "http/transport_failure.h"
#include "net/site.h"
#include "shell/said.h"

namespace diskferry {

namespace {

// The most a listing page may take: several thousand entries at the size the service writes them,
// where a page of the service's own clients holds twenty and a later page here asks for 1,000. Every
// other answer the program keeps (an upload link, the test command's answers) stays within the
// client's 1 MiB.
constexpr AnswerBody kListingPage = AnswerBody::upTo(4 * 1024 * 1024);

bool copiedAsIs(std::uint32_t c) {
  if (c < 0x21 || c >= 0x7F) return false;  // DEL is a control character and is escaped too
  static constexpr std::string_view kEscaped = "*<>#%\"{}|\\^[]`+&";
  return kEscaped.find(static_cast<char>(c)) == std::string_view::npos;
}

// True, with the reason in responseText, when the API cannot be asked at all.
bool unavailable(const DiskApi& api, QString& responseText) {
  if (api.unavailable.isEmpty()) return false;
  responseText = api.unavailable;
  return true;
}

void setHeaders(const DiskApi& api) {
  api.http.clearCustomHeaders();
  for (const auto& [name, value] : diskHeaders(api)) api.http.addCustomHeader(name, value);
}

const rapidjson::Value* member(const rapidjson::Value& object, const char* name) {
  const auto it = object.FindMember(name);
  return it == object.MemberEnd() ? nullptr : &it->value;
}

// The answer to a GET of the disk API that the caller reads for a fact of its own: nothing when the
// API cannot be asked or the request fails (its failure in requestFailure, when asked for).
std::optional<QString> answerTo(const DiskApi& api, const std::string& url,
                                std::optional<HttpError>* requestFailure = nullptr) {
  if (!api.unavailable.isEmpty()) return std::nullopt;
  try {
    setHeaders(api);
    return api.http.get(url);
  } catch (const HttpError& e) {
    if (requestFailure) requestFailure->emplace(e);
    return std::nullopt;
  }
}

// A resource's "sha256", lowercase; empty when it carries none.
std::string sha256Of(const rapidjson::Value& resource) {
  const rapidjson::Value* sha256 = member(resource, "sha256");
  if (!sha256 || !sha256->IsString()) return {};
  std::string hex(sha256->GetString(), sha256->GetStringLength());
  for (char& c : hex) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return hex;
}

// An answer read as the JSON object it should be; false when it is none (or nests too deep).
bool readObject(const QString& answer, rapidjson::Document& doc) {
  return parseBoundedJson(answer, doc) && doc.IsObject();
}

// The service hands out a listing a page at a time; the pages after the first are fetched here
// and their entries joined to the first page's, so that callers see every entry of the folder.
// Returns false with the failure text when a later page cannot be had or the listing passes its
// limits.
bool fetchRemainingPages(const DiskApi& api, const std::string& url, const QString& folder, QString& responseText) {
  ListingPages pages(responseText, api.listingLimits);
  if (!pages.failure().isEmpty()) {
    responseText = pages.failure();
    return false;
  }
  // After a Stop the engine refuses the next page as it refuses every request: the listing fails as a
  // Stop inside a request does.
  while (const std::optional<ListingPages::Request> page = pages.next()) {
    const std::string pageUrl =
        url + "&limit=" + std::to_string(page->limit) + "&offset=" + std::to_string(page->offset);
    QString pageText;
    try {
      setHeaders(api);
      pageText = api.http.get(pageUrl, kListingPage);
    } catch (const HttpError& e) {
      responseText = QString::fromUtf8(e.what());
      return false;
    }
    if (!pages.add(pageText)) {
      responseText = pages.failure();
      return false;
    }
  }
  if (const std::optional<std::uint64_t> total = pages.cutAtBound(); total && api.tell)
    api.tell(Said::tr("Папка %1 содержит %2 записей; прочитаны первые %3")
                 .arg(folder)
                 .arg(*total)
                 .arg(api.listingLimits.entries));
  if (pages.joined()) responseText = pages.joinedText();
  return true;
}

}  // namespace

QString encodePath(const QString& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  QString out;
  out.reserve(text.size() * 3);
  const auto escape = [&out](std::uint32_t byte) {
    out.append(QLatin1Char('%'));
    out.append(QLatin1Char(kHex[byte >> 4]));
    out.append(QLatin1Char(kHex[byte & 0x0F]));
  };
  const qsizetype size = text.size();
  for (qsizetype i = 0; i < size; ++i) {
    // A surrogate pair is one character; a lone surrogate has no UTF-8 form and stands for U+FFFD.
    std::uint32_t c = text.at(i).unicode();
    if (QChar::isHighSurrogate(c) && i + 1 < size && text.at(i + 1).isLowSurrogate())
      c = QChar::surrogateToUcs4(char16_t(c), text.at(++i).unicode());
    else if (QChar::isSurrogate(c))
      c = 0xFFFD;
    if (copiedAsIs(c)) {
      out.append(QChar(char16_t(c)));
      continue;
    }
    // The UTF-8 bytes of the code point itself, whatever it is: a noncharacter or U+FEFF (which a
    // text decoder would take for a byte-order mark) is a character of the name like any other.
    if (c < 0x80) {
      escape(c);
    } else if (c < 0x800) {
      escape(0xC0 | (c >> 6));
      escape(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      escape(0xE0 | (c >> 12));
      escape(0x80 | ((c >> 6) & 0x3F));
      escape(0x80 | (c & 0x3F));
    } else {
      escape(0xF0 | (c >> 18));
      escape(0x80 | ((c >> 12) & 0x3F));
      escape(0x80 | ((c >> 6) & 0x3F));
      escape(0x80 | (c & 0x3F));
    }
  }
  return out;
}

int listFolder(const DiskApi& api, const QString& nameParentFolder, QString& responseText) {
  if (unavailable(api, responseText)) return -1;
  const std::string url = api.apiBase + "/v1/disk/resources?path=" + encodePath(nameParentFolder).toStdString();
  try {
    setHeaders(api);
    responseText = api.http.get(url, kListingPage);
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    return -1;
  }
  return fetchRemainingPages(api, url, nameParentFolder, responseText) ? 200 : -1;
}

int createFolder(const DiskApi& api, const QString& parentPath, const QString& nameNewFolder, QString& responseText,
                 std::optional<HttpError>* requestFailure) {
  if (unavailable(api, responseText)) return -1;
  const QString joined = parentPath.endsWith(QLatin1Char('/')) ? parentPath + nameNewFolder
                                                               : parentPath + QLatin1Char('/') + nameNewFolder;
  const std::string url = api.apiBase + "/v1/disk/resources/?path=" + encodePath(joined).toStdString();
  try {
    setHeaders(api);
    api.http.put(url, nullptr, AnswerBody::dropped());
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    if (requestFailure) requestFailure->emplace(e);
    return -1;
  }
  return 200;
}

std::string probeFolderUrl(const DiskApi& api, const QString& path) {
  return api.apiBase + "/v1/disk/resources?path=" + encodePath(path).toStdString();
}

int probeFolder(const DiskApi& api, const QString& path, QString& responseText,
                std::optional<HttpError>* requestFailure) {
  if (unavailable(api, responseText)) return -1;
  try {
    setHeaders(api);
    api.http.get(probeFolderUrl(api, path), AnswerBody::dropped());
  } catch (const HttpError& e) {
    responseText = QString::fromUtf8(e.what());
    if (requestFailure) requestFailure->emplace(e);
    return -1;
  }
  return 200;
}

namespace {

// Only what tells files apart, and what the paging reads.
std::string folderFilesBase(const DiskApi& api, const QString& folderPath) {
  return api.apiBase + "/v1/disk/resources?path=" + encodePath(folderPath).toStdString() +
         "&fields=_embedded.items.name,_embedded.items.type,_embedded.items.size,"
         "_embedded.items.sha256,_embedded.limit,_embedded.offset,_embedded.total";
}

}  // namespace

std::string folderFilesUrl(const DiskApi& api, const QString& folderPath) {
  return folderFilesBase(api, folderPath) + "&limit=" + std::to_string(api.listingLimits.perPage);
}

std::string folderFilesPageUrl(const DiskApi& api, const QString& folderPath, std::uint64_t offset,
                               std::uint64_t limit) {
  return folderFilesBase(api, folderPath) + "&limit=" + std::to_string(limit) + "&offset=" + std::to_string(offset);
}

std::optional<FolderFiles> listFolderFiles(const DiskApi& api, const QString& folderPath,
                                           std::optional<HttpError>* failure) {
  const auto failed = [failure](HttpError error) -> std::optional<FolderFiles> {
    if (failure) failure->emplace(std::move(error));
    return std::nullopt;
  };
  if (!api.unavailable.isEmpty()) return failed(HttpError(api.unavailable.toStdString()));
  QString text;
  try {
    setHeaders(api);
    text = api.http.get(folderFilesUrl(api, folderPath), kListingPage);
  } catch (const HttpError& e) {
    return failed(e);
  }
  if (!fetchRemainingPages(api, folderFilesBase(api, folderPath), folderPath, text))
    return failed(HttpError(text.toStdString()));
  std::optional<FolderFiles> files = readFolderFiles(text);
  if (!files) return failed(HttpError("The answer is not a listing document."));
  return files;
}

std::optional<FolderFiles> readWholeFolderFiles(const DiskApi& api, const QString& firstPage) {
  const ListingPages pages(firstPage, api.listingLimits);
  if (!pages.failure().isEmpty() || pages.next()) return std::nullopt;
  return readFolderFiles(firstPage);
}

std::optional<FolderFiles> readFolderFiles(const QString& listing) {
  rapidjson::Document doc;
  if (!readObject(listing, doc)) return std::nullopt;
  const rapidjson::Value* embedded = member(doc, "_embedded");
  const rapidjson::Value* items = embedded && embedded->IsObject() ? member(*embedded, "items") : nullptr;
  if (!items || !items->IsArray()) return std::nullopt;
  FolderFiles files;
  for (const rapidjson::Value& item : items->GetArray()) {
    if (!item.IsObject()) continue;
    const rapidjson::Value* type = member(item, "type");
    const rapidjson::Value* name = member(item, "name");
    const rapidjson::Value* size = member(item, "size");
    if (!type || !type->IsString() || std::string_view(type->GetString(), type->GetStringLength()) != "file" ||
        !name || !name->IsString() || !size || !size->IsInt64() || size->GetInt64() < 0)
      continue;
    files.insert_or_assign(jsonText(*name), RemoteFile{size->GetInt64(), sha256Of(item)});
  }
  return files;
}

std::string resourceUrl(const DiskApi& api, const QString& encodedPath) {
  return api.apiBase + "/v1/disk/resources?path=" + encodedPath.toStdString();
}

std::optional<RemoteFile> readRemoteFile(const QString& answer) {
  rapidjson::Document doc;
  if (!readObject(answer, doc)) return std::nullopt;
  const rapidjson::Value* type = member(doc, "type");
  const rapidjson::Value* size = member(doc, "size");
  if (!type || !type->IsString() || std::string_view(type->GetString(), type->GetStringLength()) != "file" || !size ||
      !size->IsInt64() || size->GetInt64() < 0)
    return std::nullopt;
  return RemoteFile{size->GetInt64(), sha256Of(doc)};
}

std::optional<RemoteFile> remoteFileMetadata(const DiskApi& api, const QString& encodedFilePath) {
  const std::optional<QString> answer = answerTo(api, resourceUrl(api, encodedFilePath));
  return answer ? readRemoteFile(*answer) : std::nullopt;
}

HeaderList diskHeaders(const DiskApi& api) {
  return {{"Authorization", "OAuth " + api.token.toStdString()}, {"Accept", "*/*"}};
}

HeaderList uploadHeaders(const DiskApi& api, const std::string& href) {
  const auto siteOfUrl = [](const std::string& url) -> std::optional<std::string> {
    const auto parsed = parseUrl(url);
    const Url* u = std::get_if<Url>(&parsed);
    if (!u) return std::nullopt;
    return siteOf(lowerCase(u->host));
  };
  const std::optional<std::string> apiSite = siteOfUrl(api.apiBase);
  if (apiSite && apiSite == siteOfUrl(href)) return diskHeaders(api);
  return {{"Accept", "*/*"}};
}

std::string uploadLinkUrl(const DiskApi& api, const QString& encodedFilePath) {
  return api.apiBase + "/v1/disk/resources/upload?path=" + encodedFilePath.toStdString() + "&overwrite=true";
}

std::optional<UploadLink> readUploadLink(const QString& answer) {
  rapidjson::Document doc;
  if (!readObject(answer, doc)) return std::nullopt;
  const rapidjson::Value* href = member(doc, "href");
  if (!href || !href->IsString()) return std::nullopt;
  UploadLink link{std::string(href->GetString(), href->GetStringLength()), {}};
  if (const rapidjson::Value* operation = member(doc, "operation_id"); operation && operation->IsString())
    link.operationId.assign(operation->GetString(), operation->GetStringLength());
  return link;
}

std::optional<UploadLink> requestUploadLink(const DiskApi& api, const QString& encodedFilePath,
                                            std::optional<HttpError>* requestFailure) {
  const std::optional<QString> answer = answerTo(api, uploadLinkUrl(api, encodedFilePath), requestFailure);
  return answer ? readUploadLink(*answer) : std::nullopt;
}

std::string operationUrl(const DiskApi& api, const std::string& operationId) {
  if (operationId.empty() || operationId == "." || operationId == "..") return {};
  return api.apiBase + "/v1/disk/operations/" +
         QUrl::toPercentEncoding(QString::fromStdString(operationId)).toStdString();
}

std::optional<OperationStatus> readOperationStatus(const QString& answer) {
  rapidjson::Document doc;
  if (!readObject(answer, doc)) return std::nullopt;
  const rapidjson::Value* status = member(doc, "status");
  if (!status || !status->IsString()) return std::nullopt;
  const std::string_view value(status->GetString(), status->GetStringLength());
  if (value == "in-progress") return OperationStatus::InProgress;
  if (value == "success") return OperationStatus::Success;
  if (value == "failed") return OperationStatus::Failed;
  return std::nullopt;
}

std::optional<OperationStatus> requestOperationStatus(const DiskApi& api, const std::string& operationId) {
  const std::string url = operationUrl(api, operationId);
  if (url.empty()) return std::nullopt;
  const std::optional<QString> answer = answerTo(api, url);
  return answer ? readOperationStatus(*answer) : std::nullopt;
}

std::optional<HttpError> uploadAddressRefused(const std::string& href) {
  // The upload carries the token and the file: it never leaves TLS, whatever address the service
  // names.
  const auto target = parseUrl(href);
  if (const Url* url = std::get_if<Url>(&target); url && !url->https)
    return HttpError("The upload address is not an https address; the file was not sent.");
  return std::nullopt;
}

void upload(HttpClient& http, const std::string& href, QIODevice& file) {
  if (auto refused = uploadAddressRefused(href)) throw *refused;
  http.put(href, &file, AnswerBody::dropped());
}

ListingReading readListing(const QString& responseText) {
  ListingReading r;
  rapidjson::Document doc;
  if (!readObject(responseText, doc)) {
    r.error = QStringLiteral("The listing is not a JSON object nesting at most %1 levels.").arg(kMaxJsonDepth);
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
    if (std::string_view(type->GetString(), type->GetStringLength()) != "dir") continue;
    const rapidjson::Value* name = member(item, "name");
    if (!name || !name->IsString()) {
      r.error = QStringLiteral("Folder entry %1 of the listing has no \"name\".").arg(i);
      return r;
    }
    r.folders.append(jsonText(*name));
  }
  return r;
}

}  // namespace diskferry
