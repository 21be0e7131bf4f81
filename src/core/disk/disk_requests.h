#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>

#include "disk/listing_pages.h"
#include "http/http_client.h"
#include "http/request_head.h"

class QIODevice;

namespace diskferry {

// The "path" value of a request: characters from U+0021 to U+007F stay, except * < > # % " { } | \ ^ [ ] ` + &;
// everything else becomes %XX escapes of its UTF-8 bytes (uppercase hex).
QString encodePath(const QString& text);

// What every disk request needs besides its own arguments.
struct DiskApi {
  HttpClient& http;
  std::string apiBase;  // scheme and host, no trailing slash, e.g. https://cloud-api.yandex.net
  QString token;        // sent as "OAuth " + token
  ListingLimits listingLimits = {};
  // Where a line about the requests goes that is no failure of theirs (a folder listed up to the
  // listing's bound), when the caller shows such lines.
  std::function<void(const QString& line)> tell = {};
  // When not empty, why no request can be made (the settings lack the API address): every request
  // then fails with this text, unsent.
  QString unavailable = {};
};

// GET /v1/disk/resources?path=... ; 200 and the body (every page joined into one document, up to the
// listing's bound of entries, which api.tell is told of when it cuts the listing short), or -1 and the
// failure text. Never throws. A Stop of the client's run control between pages fails
// the listing as a Stop inside a request does: a page small enough to arrive whole is not cut at its
// transfer events, so the paging asks the run control itself.
int listFolder(const DiskApi& api, const QString& nameParentFolder, QString& responseText);

// PUT /v1/disk/resources/?path=parent[/]name with an empty body; 200 leaving responseText as it
// was, or -1 and the failure text. When the request itself failed, requestFailure (if given)
// receives its error. Never throws.
int createFolder(const DiskApi& api, const QString& parentPath, const QString& nameNewFolder, QString& responseText,
                 std::optional<HttpError>* requestFailure = nullptr);

// GET /v1/disk/resources?path=... once, asking for no further page: 200 when the folder can be
// listed (the body is not read), or -1 and the failure text. When the request itself failed,
// requestFailure (if given) receives its error. Never throws.
int probeFolder(const DiskApi& api, const QString& path, QString& responseText,
                std::optional<HttpError>* requestFailure = nullptr);

// The address probeFolder asks, for a caller that makes the request itself (the reads a window's run
// asks ahead); the answer's body is not read either.
std::string probeFolderUrl(const DiskApi& api, const QString& path);

// What the service tells of a remote file.
struct RemoteFile {
  qint64 size = 0;
  std::string sha256;  // lowercase hex; empty when the answer carries none
};

// GET /v1/disk/resources?path=<encodedFilePath>: the size and SHA-256 of the file there; nothing when
// the path names no file (a folder, nothing at all), the request fails or the answer lacks a size.
// Never throws.
std::optional<RemoteFile> remoteFileMetadata(const DiskApi& api, const QString& encodedFilePath);
// For a caller that asks it itself: the address, and the answer read as remoteFileMetadata reads it.
std::string resourceUrl(const DiskApi& api, const QString& encodedPath);
std::optional<RemoteFile> readRemoteFile(const QString& answer);

// The files of one remote folder by name, as its listing tells them: size and SHA-256 (empty when the
// entry carries none). Folders and entries that cannot be read are left out.
using FolderFiles = std::unordered_map<QString, RemoteFile>;

// GET /v1/disk/resources?path=<folderPath>&fields=... asking only for what tells files apart, every
// page of it (as listFolder pages): the folder's files; nothing when the folder cannot be listed whole
// or the answer is no listing, with why in failure (when given): the request's error, with the
// service's status (404: no such folder), or the listing's own failure. Never throws.
std::optional<FolderFiles> listFolderFiles(const DiskApi& api, const QString& folderPath,
                                           std::optional<HttpError>* failure = nullptr);
// Reading such a listing; nothing when it is no JSON object with an "_embedded" "items" array.
std::optional<FolderFiles> readFolderFiles(const QString& listing);
// For a caller that asks the listing itself: the first page's address, and that page read when it is
// the whole listing (nothing when more pages follow, or it is no listing).
std::string folderFilesUrl(const DiskApi& api, const QString& folderPath);
std::optional<FolderFiles> readWholeFolderFiles(const DiskApi& api, const QString& firstPage);
// A later page of that listing, as ListingPages asks it.
std::string folderFilesPageUrl(const DiskApi& api, const QString& folderPath, std::uint64_t offset,
                               std::uint64_t limit);

// What the upload-link answer gives: where to send the file, and the operation that follows it on
// the service's side (empty when the answer names none).
struct UploadLink {
  std::string href;
  std::string operationId;
};

// GET /v1/disk/resources/upload?path=<encodedFilePath>&overwrite=true and the answer's "href" and
// "operation_id"; nothing on any failure of the request, the parse or the lookup. When the request
// itself failed, requestFailure (if given) receives its error, for a caller that acts on its kind.
// Never throws.
std::optional<UploadLink> requestUploadLink(const DiskApi& api, const QString& encodedFilePath,
                                            std::optional<HttpError>* requestFailure = nullptr);

// The parts of the upload-link request for a caller that makes it itself (a parallel run's lanes): the
// header list of every disk request, the request's address, and the answer read as requestUploadLink
// reads it.
HeaderList diskHeaders(const DiskApi& api);
// The header list of an upload to href. The token goes only where the API is: to its host, or to a
// host of the same registrable domain (the service's upload hosts); an upload address elsewhere gets
// the request without it, and the service's answer there decides.
HeaderList uploadHeaders(const DiskApi& api, const std::string& href);
std::string uploadLinkUrl(const DiskApi& api, const QString& encodedFilePath);
std::optional<UploadLink> readUploadLink(const QString& answer);

// What the service says of the operation that follows an upload link: in progress until the upload
// it names has been received and processed, then success or failed.
enum class OperationStatus { InProgress, Success, Failed };

// GET /v1/disk/operations/<operationId> with the headers of every disk request: the operation's
// "status"; nothing when the request fails, the answer is not a JSON object naming one of the three,
// or the id names no operation (empty, "." or ".."). The id comes from the service and goes out as
// one escaped path segment, so that nothing in it can change what is asked. Never throws.
std::optional<OperationStatus> requestOperationStatus(const DiskApi& api, const std::string& operationId);
// For a caller that asks it itself: the address (empty for an id that names no operation), and the
// answer read as requestOperationStatus reads it.
std::string operationUrl(const DiskApi& api, const std::string& operationId);
std::optional<OperationStatus> readOperationStatus(const QString& answer);

// PUT of the whole device to the upload address, with the header list the upload-link request set;
// the answer's body is read and dropped. Throws HttpError with the failure text; an address that
// is not https is refused before anything is sent.
void upload(HttpClient& http, const std::string& href, QIODevice& file);
// Why the file must not go to the upload address (it is not https), or nothing.
std::optional<HttpError> uploadAddressRefused(const std::string& href);

// Reading a listing document: the names of its "dir" entries, in order.
// - embeddedOk: the text is a JSON object holding an "_embedded" object;
// - itemsOk: that object holds an "items" array (only then are entries read);
// - error: empty when everything asked for was read; otherwise what was wrong. An entry without
//   "type", or a "dir" entry without "name", stops the reading there and folders keeps the names
//   read before it.
struct ListingReading {
  bool embeddedOk = false;
  bool itemsOk = false;
  QStringList folders;
  QString error;
};
ListingReading readListing(const QString& responseText);

}  // namespace diskferry
