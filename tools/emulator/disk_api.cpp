/*
 * Answers the disk's REST requests with JSON built from the storage, the upload links and the
 * custom properties. The handlers that take a query share one path: parse it, turn its "path" into
 * a RemotePath or a refusal, check the remaining parameters and the stored state, then write the
 * body with a RapidJSON writer. The order of those checks decides which error a request with
 * several faults receives. An upload takes two steps here: a link is issued together with an
 * operation id, and that id can later be asked for its status.
 */
#include "disk_api.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <variant>

namespace diskferry::emulator {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;

// Passes the length explicitly, because a string_view need not end in a zero byte.
void writeString(JsonWriter& json, std::string_view text) {
  json.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// Must be called inside an open JSON object, since it writes a key and its value.
void member(JsonWriter& json, const char* name, std::string_view text) {
  json.Key(name);
  writeString(json, text);
}

// gmtime_r gives UTC whatever the local time zone is, which makes the fixed "+00:00" correct: 0
// becomes "1970-01-01T00:00:00+00:00". That is 25 characters, well within the buffer.
std::string isoTime(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm utc{};
  gmtime_r(&t, &utc);
  char buffer[40];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S+00:00", &utc);
  return buffer;
}

// Looks only at what follows the last dot, ignoring case: "a.tar.GZ" gives application/gzip. A
// name without a dot or with an unlisted extension gets the general binary type. The result points
// to string literals, so it outlives the name passed in.
std::string_view mimeType(std::string_view name) {
  static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {".txt", "text/plain"},
      {".htm", "text/html"},
      {".html", "text/html"},
      {".css", "text/css"},
      {".csv", "text/csv"},
      {".xml", "application/xml"},
      {".json", "application/json"},
      {".pdf", "application/pdf"},
      {".zip", "application/zip"},
      {".gz", "application/gzip"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".png", "image/png"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".mp3", "audio/mpeg"},
      {".mp4", "video/mp4"},
      {".doc", "application/msword"},
      {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
  };
  const std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string extension(name.substr(dot));
    // The lambda takes unsigned char because tolower is undefined for negative values, which the
    // bytes of a non-ASCII name can be where char is signed.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const auto& [ext, type] : kTypes)
      if (ext == extension) return type;
  }
  return "application/octet-stream";
}

// The members of a resource that a folder and a file share, a file's own, and its custom properties when set.
void writeResourceMembers(JsonWriter& json, Storage& storage, const Properties& properties, const RemotePath& path,
                          const Storage::Entry& entry) {
  member(json, "name", path.name());
  member(json, "path", path.text());
  member(json, "type", entry.kind == Storage::Kind::Folder ? "dir" : "file");
  // Both times come from entry.modified, so they are always equal in the answer.
  member(json, "created", isoTime(entry.modified));
  member(json, "modified", isoTime(entry.modified));
  if (entry.kind == Storage::Kind::File) {
    // Asked for once per file written, so a listing requests a digest for every file on its page.
    const Digest digest = storage.digest(path, entry);
    json.Key("size");
    json.Uint64(entry.size);
    member(json, "mime_type", mimeType(entry.name));
    member(json, "md5", digest.md5);
    member(json, "sha256", digest.sha256);
  }
  if (const auto set = properties.of(path)) {
    json.Key("custom_properties");
    // The stored text goes into the output as it is, without escaping or checking, so it has to be
    // a complete JSON object already; anything else would spoil the whole answer.
    json.RawValue(set->data(), set->size(), rapidjson::kObjectType);
  }
}

// Builds a 400 answer that names the field in both languages, for example: Error validating field
// "limit": Must be a whole number.
Response fieldError(std::string_view field, std::string_view russian, std::string_view english) {
  return Response::error(400, "Ошибка проверки поля \"" + std::string(field) + "\": " + std::string(russian),
                         "Error validating field \"" + std::string(field) + "\": " + std::string(english),
                         "FieldValidationError");
}

// Serves both for a path with no resource and for an unknown operation id.
Response notFound() {
  return Response::error(404, "Не удалось найти запрошенный ресурс.", "Resource not found.", "DiskNotFoundError");
}

// Takes the path that was requested but names its parent in the message, as that is the part the
// client has to create first.
Response parentMissing(const RemotePath& path) {
  const std::string parent = path.parent().text();
  return Response::error(409, "Указанного пути \"" + parent + "\" не существует.",
                         "Specified path \"" + parent + "\" doesn't exists.", "DiskPathDoesntExistsError");
}

Response folderExists(const RemotePath& path) {
  return Response::error(409, "По указанному пути \"" + path.text() + "\" уже существует папка с таким именем.",
                         "Specified path \"" + path.text() + "\" points to existent directory.",
                         "DiskPathPointsToExistentDirectoryError");
}

Response resourceExists(const RemotePath& path) {
  return Response::error(409, "Ресурс \"" + path.text() + "\" уже существует.",
                         "Resource \"" + path.text() + "\" already exists.", "DiskResourceAlreadyExistsError");
}

// The "path" of a request, or the answer that refuses it.
std::variant<RemotePath, Response> requestedPath(const QueryList& query, const Storage& storage) {
  const auto text = find(query, "path");
  // An absent path and an empty one get the same answer.
  if (!text || text->empty()) return fieldError("path", "Это поле является обязательным.", "This field is required.");
  auto path = RemotePath::parse(*text);
  // Text that does not parse and a path the storage calls unreachable are refused alike, before
  // any handler uses the path.
  if (!path || !storage.reachable(*path))
    return fieldError("path", "Путь выходит за пределы Диска.", "The path leads outside the disk.");
  return std::move(*path);
}

// Returns the fallback when the parameter is absent and nullopt when it is present but unusable,
// so callers can tell the two apart. "20" gives 20 and "0" is allowed; "", "20x", "+5", "-1" and
// numbers too large for int are refused.
std::optional<int> wholeNumber(const QueryList& query, std::string_view name, int fallback) {
  const auto text = find(query, name);
  if (!text) return fallback;
  int value = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (ec != std::errc() || end != text->data() + text->size() || value < 0) return std::nullopt;
  return value;
}

Response malformedQuery() {
  return Response::error(400, "Некорректный запрос.", "Malformed query string.", "BadRequestError");
}

}  // namespace

// Keeps references to the three stores, so they must outlive this object. The page limit is just
// the default for a listing that names no limit; a larger limit in the request is used as given.
DiskApi::DiskApi(Storage& storage, Uploads& uploads, Properties& properties, std::string apiBase, int pageLimit)
    : m_storage(storage),
      m_uploads(uploads),
      m_properties(properties),
      m_apiBase(std::move(apiBase)),
      m_pageLimit(pageLimit) {}

Response DiskApi::listing(const Request& request) {
  const auto query = parseQuery(request.query);
  if (!query) return malformedQuery();
  auto requested = requestedPath(*query, m_storage);
  // The refusal has to be handled first: std::get below throws if the variant holds a Response.
  // The path it yields is a reference into `requested`, which therefore stays alive to the end of
  // the handler.
  if (auto* refusal = std::get_if<Response>(&requested)) return std::move(*refusal);
  const RemotePath& path = std::get<RemotePath>(requested);

  const auto limit = wholeNumber(*query, "limit", m_pageLimit);
  if (!limit)
    return fieldError("limit", "Значение должно быть целым неотрицательным числом.", "Must be a whole number.");
  const auto offset = wholeNumber(*query, "offset", 0);
  if (!offset)
    return fieldError("offset", "Значение должно быть целым неотрицательным числом.", "Must be a whole number.");

  const auto entry = m_storage.stat(path);
  if (!entry) return notFound();

  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  writeResourceMembers(json, m_storage, m_properties, path, *entry);
  // A file's answer ends with its own members; a folder also gets one page of its children.
  if (entry->kind == Storage::Kind::Folder) {
    // The casts cannot wrap, because wholeNumber has already refused negative values.
    const Storage::Page children =
        m_storage.list(path, static_cast<std::size_t>(*offset), static_cast<std::size_t>(*limit));
    json.Key("_embedded");
    json.StartObject();
    member(json, "sort", "name");
    member(json, "path", path.text());
    json.Key("items");
    json.StartArray();
    for (const Storage::Entry& child : children.entries) {
      json.StartObject();
      writeResourceMembers(json, m_storage, m_properties, path.child(child.name), child);
      json.EndObject();
    }
    json.EndArray();
    // Limit and offset repeat what was asked for or the defaults, not how many items were written;
    // the total comes from the storage.
    json.Key("limit");
    json.Int(*limit);
    json.Key("offset");
    json.Int(*offset);
    json.Key("total");
    json.Uint64(children.total);
    json.EndObject();
  }
  json.EndObject();
  return Response::json(200, text.GetString());
}

Response DiskApi::createFolder(const Request& request) {
  const auto query = parseQuery(request.query);
  if (!query) return malformedQuery();
  auto requested = requestedPath(*query, m_storage);
  if (auto* refusal = std::get_if<Response>(&requested)) return std::move(*refusal);
  const RemotePath& path = std::get<RemotePath>(requested);

  // The root is answered here, without asking the storage to create it.
  if (path.isRoot()) return folderExists(path);
  switch (m_storage.createFolder(path)) {
    case Storage::CreateResult::Created:
      // Drops properties still recorded under this path, so a new folder does not inherit those of
      // an earlier resource with the same name.
      m_properties.forget(path);
      break;
    case Storage::CreateResult::Exists: {
      // The result does not say what is in the way, so a second lookup picks the error. If the
      // entry has gone by then, the answer is the one for a folder.
      const auto existing = m_storage.stat(path);
      return existing && existing->kind == Storage::Kind::File ? resourceExists(path) : folderExists(path);
    }
    case Storage::CreateResult::ParentMissing:
      return parentMissing(path);
    case Storage::CreateResult::Failed:
      return Response::error(500, "Внутренняя ошибка сервера.", "Internal server error.", "InternalServerError");
  }

  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  // Encoding the path keeps characters such as "&" or a space from breaking the query in the link.
  member(json, "href", m_apiBase + "/v1/disk/resources?path=" + percentEncode(path.text()));
  member(json, "method", "GET");
  json.Key("templated");
  json.Bool(false);
  json.EndObject();
  return Response::json(201, text.GetString());
}

Response DiskApi::setProperties(const Request& request) {
  const auto query = parseQuery(request.query);
  if (!query) return malformedQuery();
  auto requested = requestedPath(*query, m_storage);
  if (auto* refusal = std::get_if<Response>(&requested)) return std::move(*refusal);
  const RemotePath& path = std::get<RemotePath>(requested);

  const auto entry = m_storage.stat(path);
  if (!entry) return notFound();
  // Runs after the existence check, so no properties are stored for a missing resource, and before
  // the body is written, so the answer shows the merged result.
  if (const Properties::Merged merged = m_properties.merge(path, request.body); !merged.text)
    return fieldError("custom_properties", "Значение должно быть объектом JSON.", merged.problem);

  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  writeResourceMembers(json, m_storage, m_properties, path, *entry);
  json.EndObject();
  return Response::json(200, text.GetString());
}

Response DiskApi::uploadLink(const Request& request) {
  const auto query = parseQuery(request.query);
  if (!query) return malformedQuery();
  auto requested = requestedPath(*query, m_storage);
  if (auto* refusal = std::get_if<Response>(&requested)) return std::move(*refusal);
  const RemotePath& path = std::get<RemotePath>(requested);

  // Left out, it counts as "false". The comparison is exact, so "True" and "1" are refused.
  const auto overwriteText = find(*query, "overwrite").value_or("false");
  if (overwriteText != "true" && overwriteText != "false")
    return fieldError("overwrite", "Значение должно быть true или false.", "Must be true or false.");
  const bool overwrite = overwriteText == "true";

  if (path.isRoot()) return folderExists(path);
  const auto parent = m_storage.stat(path.parent());
  // A parent that is a file is reported just like a missing one.
  if (!parent || parent->kind != Storage::Kind::Folder) return parentMissing(path);
  if (const auto existing = m_storage.stat(path)) {
    // A folder is never replaced, even with overwrite=true; a file is refused only without it.
    if (existing->kind == Storage::Kind::Folder) return folderExists(path);
    if (!overwrite) return resourceExists(path);
  }

  // The checks above hold only for this moment, and the upload comes later, so the overwrite
  // choice is handed over along with the path.
  const Uploads::Link link = m_uploads.issue(path, overwrite);
  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  member(json, "operation_id", link.operationId);
  member(json, "href", link.href);
  member(json, "method", "PUT");
  json.Key("templated");
  json.Bool(false);
  json.EndObject();
  return Response::json(200, text.GetString());
}

// The id is the "operation_id" that uploadLink gave out; one that Uploads does not know gets a
// 404.
Response DiskApi::operation(std::string_view id) {
  const auto status = m_uploads.operationStatus(id);
  if (!status) return notFound();
  return Response::json(200, jsonStrings({{"status", operationStatusName(*status)}}));
}

}  // namespace diskferry::emulator
