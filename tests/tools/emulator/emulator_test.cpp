// The emulator seen from outside, through libcurl: what each endpoint answers, how paths are read,
// the upload host, the journal and the fault rules.

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/settings.h"
#include "support/emulator/emulator_fixture.h"

namespace diskferry::test {
namespace {

// A body that is not a JSON object gives an empty object here, as a null QJsonDocument does, so a
// broken answer shows up as missing members in the caller's checks rather than as a parse error.
QJsonObject jsonOf(const HttpReply& reply) {
  return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object();
}

// Gives an empty string when the answer carries no "error" member, so comparing it with an error
// name also fails for an answer that was a success.
QString errorOf(const HttpReply& reply) { return jsonOf(reply).value("error").toString(); }

// An emulator with a signed-in token and a few things stored: /A, /A/f.txt ("hello"), /A/Sub.
class DiskApiTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture object for each test, so each one has its own emulator
  // process, storage and token. A fatal failure in here keeps the test body from running, which is
  // why the preconditions are ASSERTs.
  void SetUp() override {
    ASSERT_TRUE(emulator.isRunning());
    token = emulator.obtainToken().toStdString();
    ASSERT_FALSE(token.empty());
    // The content matters beyond this line: its five bytes and their digests are compared
    // literally in later tests, and the listings of /A count on exactly this file and Sub being
    // there.
    emulator.createFile("/A/f.txt", "hello");
    emulator.createFolder("/A/Sub");
  }

  // The target is sent as the caller wrote it, so anything special in a path has to be
  // percent-encoded already. Being relative, it goes to the API port.
  HttpReply call(const std::string& method, const std::string& target) const {
    return emulator.request(method, target, {"Authorization: OAuth " + token});
  }
  // The path is pasted into the query without encoding, so only pass paths that need none. The
  // body is passed on unchecked, which lets tests send broken JSON through it.
  HttpReply patch(const std::string& path, const std::string& body) const {
    return emulator.request("PATCH", "/v1/disk/resources?path=" + path,
                            {"Authorization: OAuth " + token, "Content-Type: application/json"}, body);
  }
  // The upload link's answer for a path (encoded), overwriting.
  QJsonObject link(const std::string& path) const {
    // The status is not checked here. A refused request gives an object without "href" and
    // "operation_id", and the failure then shows in whatever uses them.
    return QJsonDocument::fromJson(QByteArray::fromStdString(
                                       call("GET", "/v1/disk/resources/upload?path=" + path + "&overwrite=true").body))
        .object();
  }
  // Takes the answer of link(), not an id. An answer other than 200 is recorded as a failure
  // without ending the test and then reads as an empty status, so polling with this helper reports
  // each bad answer it meets.
  QString operationStatus(const QJsonObject& link) const {
    const HttpReply reply = call("GET", "/v1/disk/operations/" + link.value("operation_id").toString().toStdString());
    EXPECT_EQ(reply.status, 200) << reply.body;
    return QJsonDocument::fromJson(QByteArray::fromStdString(reply.body)).object().value("status").toString();
  }

  // Started with the default options, so the page limit is 20 and the consent form has to be
  // answered; the paging and listing checks depend on that limit.
  EmulatorProcess emulator;
  // Belongs to the running emulator only. After restart() nothing is signed in, so a test that
  // restarts has to fetch a new one before it uses call() or patch() again.
  std::string token;
};

struct EndpointCase {
  const char* what;
  const char* method;
  const char* target;
  // When false the request goes out with no Authorization header at all, which is a different case
  // from a header holding an unknown token.
  bool signedIn;
  // The whole line is compared, reason phrase included, not just the number.
  const char* statusLine;
  const char* error;  // "" for a success
};

// The rows share one storage and run in order, so a folder created by one row is there for the
// following ones. Rows that expect a conflict rely on /A, /A/f.txt and /A/Sub from SetUp, and
// those that expect a missing parent need /X never to be created.
TEST_F(DiskApiTest, EachEndpointAnswersAsTheService) {
  const EndpointCase cases[] = {
      {"listing the root", "GET", "/v1/disk/resources?path=/", true, "HTTP/1.1 200 OK", ""},
      {"listing without a token", "GET", "/v1/disk/resources?path=/", false, "HTTP/1.1 401 Unauthorized",
       "UnauthorizedError"},
      {"listing a missing folder", "GET", "/v1/disk/resources?path=/Nope", true, "HTTP/1.1 404 Not Found",
       "DiskNotFoundError"},
      {"listing without a path", "GET", "/v1/disk/resources", true, "HTTP/1.1 400 Bad Request", "FieldValidationError"},
      {"creating, target with a slash", "PUT", "/v1/disk/resources/?path=/B", true, "HTTP/1.1 201 Created", ""},
      {"creating, target without a slash", "PUT", "/v1/disk/resources?path=A/C", true, "HTTP/1.1 201 Created", ""},
      {"creating without a token", "PUT", "/v1/disk/resources/?path=/D", false, "HTTP/1.1 401 Unauthorized",
       "UnauthorizedError"},
      {"creating an existing folder", "PUT", "/v1/disk/resources/?path=/A", true, "HTTP/1.1 409 Conflict",
       "DiskPathPointsToExistentDirectoryError"},
      {"creating under a missing parent", "PUT", "/v1/disk/resources/?path=/X/Y", true, "HTTP/1.1 409 Conflict",
       "DiskPathDoesntExistsError"},
      {"upload link", "GET", "/v1/disk/resources/upload?path=/A/new.txt&overwrite=true", true, "HTTP/1.1 200 OK", ""},
      {"upload link over a file", "GET", "/v1/disk/resources/upload?path=/A/f.txt&overwrite=true", true,
       "HTTP/1.1 200 OK", ""},
      {"upload link, file exists, no overwrite", "GET", "/v1/disk/resources/upload?path=/A/f.txt&overwrite=false", true,
       "HTTP/1.1 409 Conflict", "DiskResourceAlreadyExistsError"},
      {"upload link onto a folder", "GET", "/v1/disk/resources/upload?path=/A/Sub&overwrite=true", true,
       "HTTP/1.1 409 Conflict", "DiskPathPointsToExistentDirectoryError"},
      {"upload link under a missing parent", "GET", "/v1/disk/resources/upload?path=/X/f.txt&overwrite=true", true,
       "HTTP/1.1 409 Conflict", "DiskPathDoesntExistsError"},
      {"upload link without a token", "GET", "/v1/disk/resources/upload?path=/A/n.txt&overwrite=true", false,
       "HTTP/1.1 401 Unauthorized", "UnauthorizedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply = c.signedIn ? call(c.method, c.target) : emulator.request(c.method, c.target);
    EXPECT_EQ(reply.statusLine, c.statusLine);
    EXPECT_EQ(reply.header("Content-Type"), "application/json; charset=utf-8");
    const QJsonObject body = jsonOf(reply);
    // Looks at the first character: an empty string marks a row that should succeed, and then the
    // body must not contain an "error" member at all.
    if (*c.error) {
      EXPECT_EQ(body.value("error").toString(), c.error) << reply.body;
      EXPECT_TRUE(body.value("message").isString() && body.value("description").isString()) << reply.body;
    } else {
      EXPECT_FALSE(body.contains("error")) << reply.body;
    }
  }

  // The status lines alone would not show that anything happened, so the storage is looked at too:
  // both spellings of the create target made a folder, and the request without a token made none.
  EXPECT_TRUE(emulator.exists("/B"));
  EXPECT_TRUE(emulator.exists("/A/C"));
  EXPECT_FALSE(emulator.exists("/D"));
  EXPECT_EQ(emulator.request("GET", "/v1/disk/resources?path=/").body,
            R"({"message":"Не авторизован.","description":"Unauthorized","error":"UnauthorizedError"})");
  // A well-formed header with a token the emulator did not hand out must be refused just like a
  // missing header.
  EXPECT_EQ(emulator.request("GET", "/v1/disk/resources?path=/", {"Authorization: OAuth not-issued"}).status, 401);
}

// Checks the members and their JSON types one by one, first for a folder with its listing, then
// for a single file, a created folder and an upload link.
TEST_F(DiskApiTest, AnswersCarryTheServiceMembers) {
  const QJsonObject folder = jsonOf(call("GET", "/v1/disk/resources?path=disk:/A"));
  EXPECT_EQ(folder.value("name").toString(), "A");
  EXPECT_EQ(folder.value("path").toString(), "disk:/A");
  EXPECT_EQ(folder.value("type").toString(), "dir");
  EXPECT_TRUE(folder.value("created").isString() && folder.value("modified").isString());
  const QJsonObject embedded = folder.value("_embedded").toObject();
  EXPECT_EQ(embedded.value("path").toString(), "disk:/A");
  EXPECT_EQ(embedded.value("limit").toInt(), 20);
  EXPECT_EQ(embedded.value("offset").toInt(), 0);
  EXPECT_EQ(embedded.value("total").toInt(), 2);
  EXPECT_TRUE(embedded.contains("sort"));
  const QJsonArray items = embedded.value("items").toArray();
  // A fatal check, because the lines below index into the array. They also rely on the order of
  // the listing, with Sub before f.txt.
  ASSERT_EQ(items.size(), 2);
  EXPECT_EQ(items[0].toObject().value("name").toString(), "Sub");
  EXPECT_EQ(items[0].toObject().value("type").toString(), "dir");
  const QJsonObject file = items[1].toObject();
  EXPECT_EQ(file.value("name").toString(), "f.txt");
  EXPECT_EQ(file.value("path").toString(), "disk:/A/f.txt");
  EXPECT_EQ(file.value("type").toString(), "file");
  EXPECT_EQ(file.value("size").toInt(), 5);
  EXPECT_EQ(file.value("mime_type").toString(), "text/plain");
  // These are the MD5 and, below, the SHA-256 of the five bytes "hello" stored by SetUp; change
  // that content and both have to change.
  EXPECT_EQ(file.value("md5").toString(), "5d41402abc4b2a76b9719d911017c592");
  EXPECT_EQ(file.value("sha256").toString(), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");

  // A file's path gives the file's own resource, with no listing, and the same members as its item.
  const QJsonObject own = jsonOf(call("GET", "/v1/disk/resources?path=/A/f.txt"));
  EXPECT_FALSE(own.contains("_embedded"));
  // A member missing on both sides would compare equal as undefined. That cannot slip through,
  // because each of these seven was checked against a literal value on the listed item above.
  for (const char* name : {"type", "name", "path", "size", "md5", "sha256", "mime_type"})
    EXPECT_EQ(own.value(name), file.value(name)) << name;
  EXPECT_FALSE(own.contains("custom_properties")) << "shown only when set";

  const QJsonObject created = jsonOf(call("PUT", "/v1/disk/resources/?path=/A/New%20one"));
  // The link holds the full "disk:/A/New one" as a query value, so the colon and slashes are
  // encoded as well: %3A, %2F and, for the space, %20 rather than a plus.
  EXPECT_EQ(created.value("href").toString(), emulator.apiBase() + "/v1/disk/resources?path=disk%3A%2FA%2FNew%20one");
  EXPECT_EQ(created.value("method").toString(), "GET");
  // Compared as a JSON value because toBool() would also give false for a member that is missing.
  EXPECT_EQ(created.value("templated"), QJsonValue(false));

  const QJsonObject link = jsonOf(call("GET", "/v1/disk/resources/upload?path=/A/n.bin&overwrite=true"));
  // The link must lead to the upload address, which has a port of its own, and not back to the
  // API.
  EXPECT_TRUE(link.value("href").toString().startsWith(emulator.uploadBase() + "/upload-target/"));
  EXPECT_EQ(link.value("method").toString(), "PUT");
  EXPECT_EQ(link.value("templated"), QJsonValue(false));
  EXPECT_FALSE(link.value("operation_id").toString().isEmpty());
}

TEST_F(DiskApiTest, PagesWithTheDefaultLimit) {
  // The number is padded to two digits so that order by name equals order by number. Without the
  // padding F10 would sort before F2 and the expected pages below would be wrong.
  for (int i = 0; i < 25; ++i) emulator.createFolder(QStringLiteral("/Many/F%1").arg(i, 2, 10, QLatin1Char('0')));

  // Reduces a listing to its item names in the order received, so that one comparison covers both
  // the content and the order of a page.
  const auto names = [](const QJsonObject& listing) {
    QStringList out;
    for (const auto& item : listing.value("_embedded").toObject().value("items").toArray())
      out << item.toObject().value("name").toString();
    return out;
  };
  const QJsonObject first = jsonOf(call("GET", "/v1/disk/resources?path=/Many"));
  const QJsonObject embedded = first.value("_embedded").toObject();
  EXPECT_EQ(embedded.value("total").toInt(), 25);
  EXPECT_EQ(embedded.value("limit").toInt(), 20);
  const QStringList page = names(first);
  // Of the 25 folders the first page must hold 20, F00 to F19. The size check is fatal because
  // front() and back() need a list that is not empty.
  ASSERT_EQ(page.size(), 20);
  EXPECT_EQ(page.front(), "F00");
  EXPECT_EQ(page.back(), "F19");

  // Offset 20 leaves 25 - 20 = 5 items, fewer than the limit, so a short last page is covered. The
  // next check takes two items from offset 3, which are F03 and F04 as counting starts at zero.
  EXPECT_EQ(names(jsonOf(call("GET", "/v1/disk/resources?path=/Many&offset=20"))),
            QStringList({"F20", "F21", "F22", "F23", "F24"}));
  EXPECT_EQ(names(jsonOf(call("GET", "/v1/disk/resources?path=/Many&limit=2&offset=3"))), QStringList({"F03", "F04"}));
  // A limit that is no number is an error and does not fall back to the default of 20.
  EXPECT_EQ(call("GET", "/v1/disk/resources?path=/Many&limit=ten").status, 400);

  // The emulator's own folder for unfinished uploads sits in the root but is no part of the disk.
  EXPECT_EQ(jsonOf(call("GET", "/v1/disk/resources?path=/")).value("_embedded").toObject().value("total").toInt(), 2);
}

// Each row is created through its encoded form and then compared with the decoded name. The
// telling one is "100%2525": decoded once it is "100%25", while a second pass would turn it into
// "100%". "%2F" has to act as a separator, so "/A%2FSlash" lands in /A.
TEST_F(DiskApiTest, DecodesThePathOnce) {
  const struct {
    const char* encoded;
    const char* stored;  // under /A
  } cases[] = {
      {"/A%2FSlash", "Slash"},           {"/A/R%26D", "R&D"},         {"/A/%D0%A4%D0%BE%D1%82%D0%BE", "Фото"},
      {"/A/My%20Files", "My Files"},     {"/A/a%2Bb", "a+b"},         {"/A/100%2525", "100%25"},
      {"/A/x=1;y:'(z)'", "x=1;y:'(z)'"}, {"/A/%23hash%3F", "#hash?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.encoded);
    EXPECT_EQ(call("PUT", std::string("/v1/disk/resources/?path=") + c.encoded).status, 201);
    // Looks at the file system itself. Reading the name back through the API alone would not
    // notice a wrong stored name if creating and listing made the same mistake.
    EXPECT_TRUE(QFileInfo(QDir(emulator.localPath("/A")).filePath(QString::fromUtf8(c.stored))).isDir());
    const QJsonObject listed = jsonOf(call("GET", std::string("/v1/disk/resources?path=") + c.encoded));
    EXPECT_EQ(listed.value("name").toString(), QString::fromUtf8(c.stored));
  }
}

TEST_F(DiskApiTest, RefusesPathsOutsideTheRoot) {
  // Covers plain, nested and encoded ".." as well as two paths that do not climb: "/A/./Sub" would
  // name an existing folder but is refused for its "." part, and "%00" puts a NUL byte into a
  // name.
  const char* paths[] = {"/..",      "/../outside", "A/../../outside", "disk:/../outside", "%2E%2E/outside",
                         "/A/./Sub", "/A/%00x"};
  for (const char* path : paths) {
    SCOPED_TRACE(path);
    // Each path is tried on the listing, the upload link and, further down, folder creation, since
    // all three take a path from the query.
    for (const std::string& target : {std::string("/v1/disk/resources?path=") + path,
                                      std::string("/v1/disk/resources/upload?path=") + path + "&overwrite=true"})
      EXPECT_EQ(call("GET", target).statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(call("PUT", std::string("/v1/disk/resources/?path=") + path).statusLine, "HTTP/1.1 400 Bad Request");
  }
  // The place next to the storage root where most of these paths would have ended up had they been
  // followed.
  EXPECT_FALSE(QFileInfo::exists(QDir(emulator.rootDir()).filePath("../outside")));
}

// Sends `content` to an upload address with libcurl, as the program would.
HttpReply put(const EmulatorProcess& emulator, const QString& href, const std::string& content) {
  // In a libcurl header list, a name with nothing after its colon removes that header, so the
  // upload carries no Content-Type. The address is absolute and already encoded, and is used
  // unchanged.
  return emulator.request("PUT", href.toStdString(), {"Content-Type:"}, content);
}

TEST_F(DiskApiTest, UploadAddressLandsTheFileOnceOnly) {
  std::string content(300 * 1024, '\0');
  // The pattern repeats every 251 bytes, a prime, so it never lines up with buffers whose size is
  // a power of two. Losing one 4096-byte block, for instance, shifts what follows by 4096 % 251 =
  // 80 places and the comparison fails.
  for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
  const QString href =
      jsonOf(call("GET", "/v1/disk/resources/upload?path=/A/%D0%B4%D0%B0%D0%BD%D0%BD%D1%8B%D0%B5.bin&overwrite=false"))
          .value("href")
          .toString();

  const HttpReply first = put(emulator, href, content);
  EXPECT_EQ(first.statusLine, "HTTP/1.1 201 Created");
  EXPECT_EQ(emulator.readFile("/A/данные.bin").toStdString(), content);

  // An address that was used answers 410, while one that was never handed out answers 404. Clients
  // can tell a spent link from a wrong one, so the two must stay apart.
  EXPECT_EQ(put(emulator, href, "again").statusLine, "HTTP/1.1 410 Gone");
  EXPECT_EQ(put(emulator, emulator.uploadBase() + "/upload-target/0123", "x").statusLine, "HTTP/1.1 404 Not Found");
  // The refused second upload had a body of five bytes; the size still being 307200 shows that it
  // did not replace the stored file.
  EXPECT_EQ(emulator.readFile("/A/данные.bin").size(), static_cast<qsizetype>(content.size()));

  // The address is checked when it is used, too: a file that appeared meanwhile is not overwritten.
  const QString late =
      jsonOf(call("GET", "/v1/disk/resources/upload?path=/A/late.txt&overwrite=false")).value("href").toString();
  // Created after the address was handed out, when the path was still free. The earlier check with
  // overwrite=false therefore passed, and only a check at the time of the upload can find the
  // conflict.
  emulator.createFile("/A/late.txt", "first");
  EXPECT_EQ(put(emulator, late, "second").status, 409);
  EXPECT_EQ(emulator.readFile("/A/late.txt"), "first");
}

TEST_F(DiskApiTest, UploadAddressNamesItsFileForTheJournal) {
  // Asks for a new address on each call, because an address accepts one upload. Uploading the same
  // path twice therefore uses two different addresses that name the same file.
  const auto upload = [&](const std::string& path) {
    const QString href =
        jsonOf(call("GET", "/v1/disk/resources/upload?path=" + path + "&overwrite=true")).value("href").toString();
    EXPECT_TRUE(href.contains("?path=disk%3A%2F")) << href.toStdString();
    EXPECT_EQ(put(emulator, href, "x").status, 201);
  };
  // Requests journalled before this point are dropped, so the counts below cover only the three
  // uploads that follow.
  emulator.clearJournal();
  upload("/A/f.txt");
  upload("/A/f.txt");
  upload("/A/%D1%84%20b.txt");
  EXPECT_EQ(emulator.uploadCount("/A/f.txt"), 2);
  // The upload named the file in percent-encoded UTF-8 and the count asks for it in plain text
  // with the "disk:" prefix; both have to come down to the same path.
  EXPECT_EQ(emulator.uploadCount("disk:/A/ф b.txt"), 1);
  EXPECT_EQ(emulator.uploadCount("/A/other.txt"), 0);
}

// State of a body that stops halfway, handed to readUntilCut through CURLOPT_READDATA. It has to
// outlive the transfer.
struct CutSource {
  // Bytes given to libcurl so far; never goes above cutAt.
  size_t sent = 0;
  size_t cutAt = 0;
};

// A libcurl read callback that supplies filler up to the cut and then aborts the transfer. With a
// 64 KiB buffer and a cut at 256 KiB, four calls deliver data and the fifth aborts. Returning 0
// instead would mean a normal end of the body, not a broken one.
size_t readUntilCut(char* buffer, size_t size, size_t count, void* data) {
  auto& source = *static_cast<CutSource*>(data);
  if (source.sent >= source.cutAt) return CURL_READFUNC_ABORT;
  // The last piece is shortened to what is left before the cut, so exactly cutAt bytes are
  // supplied whatever buffer size libcurl offers.
  const size_t n = std::min(size * count, source.cutAt - source.sent);
  std::memset(buffer, 'x', n);
  source.sent += n;
  return n;
}

// Uses libcurl directly because the fixture's request() sends a whole body and offers no way to
// break off in the middle.
TEST_F(DiskApiTest, CutUploadLeavesNoFile) {
  const QJsonObject cutLink = link("/A/cut.bin");
  const std::string url = cutLink.value("href").toString().toStdString();
  const std::string ca = emulator.caFile().toStdString();

  // A quarter of the 1 MiB announced below. The emulator is promised more than it gets, so it
  // cannot take the cut for the end of the file.
  CutSource source{0, 256 * 1024};
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(1024 * 1024));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, readUntilCut);
  curl_easy_setopt(curl, CURLOPT_READDATA, &source);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, 30000L);
  // Confirms that the transfer ended through the callback. Any other result, such as a refused
  // connection, would leave no file either and make the checks below meaningless.
  EXPECT_EQ(curl_easy_perform(curl), CURLE_ABORTED_BY_CALLBACK);
  curl_easy_cleanup(curl);

  // The emulator learns of the cut a moment later; then no file, and no temporary one, is left.
  const QDir temporary(QDir(emulator.rootDir()).filePath(".diskferry-emulator-uploads"));
  // Bounds the polling at ten seconds; if the temporary file is still there by then, the check
  // after the loop fails instead of the test hanging.
  QElapsedTimer waited;
  waited.start();
  while (!temporary.isEmpty(QDir::Files) && waited.elapsed() < 10000) QThread::msleep(20);
  EXPECT_TRUE(temporary.isEmpty(QDir::Files));
  EXPECT_FALSE(emulator.exists("/A/cut.bin"));
  // The client got no answer to its upload, so the operation is the only place where it can learn
  // how the upload ended.
  EXPECT_EQ(operationStatus(cutLink), "failed");
}

// A libcurl debug callback that collects the outgoing header bytes and ignores the rest, such as
// TLS data, bodies and received headers. The callback must return 0.
int keepHeaderOut(CURL*, curl_infotype type, char* data, size_t size, void* sent) {
  if (type == CURLINFO_HEADER_OUT) static_cast<std::string*>(sent)->append(data, size);
  return 0;
}

// Compares the journal byte by byte with what libcurl reports as sent, so any tidying of letter
// case, order or spacing by the emulator would show.
TEST_F(DiskApiTest, JournalKeepsTheHeaderAsReceived) {
  const std::string url = emulator.apiBase().toStdString() + "/v1/disk/resources?path=/A%20b";
  const std::string ca = emulator.caFile().toStdString();
  const std::string authorization = "Authorization: OAuth " + token;
  curl_slist* headers = nullptr;
  for (const char* line : {"x-Zeta: last one first", authorization.c_str(), "ACCEPT: */*", "Host:", "host: 127.0.0.1",
                           "X-alpha:   spaced  "})
    headers = curl_slist_append(headers, line);
  std::string sent;
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, keepHeaderOut);
  curl_easy_setopt(curl, CURLOPT_DEBUGDATA, &sent);
  // Without verbose mode libcurl does not call the debug function, and `sent` would stay empty.
  curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
  // Has to come directly before the transfer: the sign-in from SetUp is in the journal too, and
  // the comparison expects this one request alone.
  emulator.clearJournal();
  EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);
  // The handle uses the list without copying it, so it is freed only after the transfer is over
  // and the handle is gone.
  curl_slist_free_all(headers);

  // A header block ends with an empty line, so this shows that the capture is complete before it
  // serves as the reference.
  ASSERT_TRUE(sent.ends_with("\r\n\r\n"));
  EXPECT_EQ(emulator.journal().toStdString(), sent);
  const QList<QByteArray> requests = emulator.journalRequests();
  ASSERT_EQ(requests.size(), 1);
  EXPECT_TRUE(requests[0].startsWith("GET /v1/disk/resources?path=/A%20b HTTP/1.1\r\nx-Zeta: last one first\r\n"));
}

// ---- Custom properties -------------------------------------------------------------------------

TEST_F(DiskApiTest, CustomPropertiesMergeAndShowWithTheResource) {
  HttpReply reply = patch("/A/f.txt", R"({"custom_properties":{"a":"1","n":2}})");
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  QJsonObject answer = jsonOf(reply);
  EXPECT_EQ(answer.value("path").toString(), "disk:/A/f.txt");
  EXPECT_EQ(answer.value("sha256").toString(), "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824");
  // The text "1" and the number 2 must come back with the types they were sent with; QJsonObject
  // comparison tells a string from a number.
  EXPECT_EQ(answer.value("custom_properties").toObject(), QJsonObject({{"a", "1"}, {"n", 2}}));

  // Merged into what is there: null removes a member, others replace or add.
  answer = jsonOf(patch("disk:/A/f.txt", R"({"custom_properties":{"a":null,"n":"two","b":{"deep":[1]}}})"));
  // Starting from a="1" and n=2, the patch removes a through its null, replaces n by the text
  // "two" and adds b, which leaves exactly these two members.
  const QJsonObject merged{{"n", "two"}, {"b", QJsonObject{{"deep", QJsonArray{1}}}}};
  EXPECT_EQ(answer.value("custom_properties").toObject(), merged);
  EXPECT_EQ(jsonOf(call("GET", "/v1/disk/resources?path=/A/f.txt")).value("custom_properties").toObject(), merged);
  const QJsonArray items = jsonOf(call("GET", "/v1/disk/resources?path=/A")).value("_embedded")["items"].toArray();
  // Index 0 below is Sub and index 1 is f.txt, as in the other listings of /A.
  ASSERT_EQ(items.size(), 2);
  EXPECT_FALSE(items[0].toObject().contains("custom_properties")) << "Sub has none";
  EXPECT_EQ(items[1].toObject().value("custom_properties").toObject(), merged);

  // A folder takes them too; a file that replaces one by upload is a new resource without them.
  EXPECT_EQ(jsonOf(patch("/A", R"({"custom_properties":{"f":true}})")).value("custom_properties").toObject(),
            QJsonObject({{"f", true}}));
  // Uploading over the file gives the path a new resource. Properties set on the old one must not
  // show up on it, although the path is the same.
  EXPECT_EQ(put(emulator, link("/A/f.txt").value("href").toString(), "new").status, 201);
  EXPECT_FALSE(jsonOf(call("GET", "/v1/disk/resources?path=/A/f.txt")).contains("custom_properties"));

  // They are kept beside the disk, not in its files, and outlive the run.
  ASSERT_TRUE(emulator.restart());
  // The token from before the restart is no longer known to the emulator, and call() below would
  // get a 401 with it.
  token = emulator.obtainToken().toStdString();
  EXPECT_EQ(jsonOf(call("GET", "/v1/disk/resources?path=/A")).value("custom_properties").toObject(),
            QJsonObject({{"f", true}}));
  // One item, /A, is all the root may show, even though the emulator by now also keeps data of its
  // own from the upload and the properties.
  EXPECT_EQ(jsonOf(call("GET", "/v1/disk/resources?path=/")).value("_embedded")["total"].toInt(), 1)
      << "the emulator's own folders stay out of the listing";
}

// Each row has one thing wrong and is checked for both the status and the error name. A bad body
// is a 400 even though the resource exists, while a good body for a missing resource is a 404.
TEST_F(DiskApiTest, CustomPropertiesRefuseWhatTheServiceRefuses) {
  const struct {
    const char* what;
    const char* path;
    const char* body;
    bool signedIn;
    int status;
    const char* error;
  } cases[] = {
      {"no body", "/A/f.txt", "", true, 400, "FieldValidationError"},
      {"not JSON", "/A/f.txt", "{custom", true, 400, "FieldValidationError"},
      {"no custom_properties", "/A/f.txt", R"({"other":{}})", true, 400, "FieldValidationError"},
      {"custom_properties not an object", "/A/f.txt", R"({"custom_properties":["a"]})", true, 400,
       "FieldValidationError"},
      {"a missing resource", "/A/none.txt", R"({"custom_properties":{"a":"1"}})", true, 404, "DiskNotFoundError"},
      {"a path outside the disk", "/../x", R"({"custom_properties":{"a":"1"}})", true, 400, "FieldValidationError"},
      {"no token", "/A/f.txt", R"({"custom_properties":{"a":"1"}})", false, 401, "UnauthorizedError"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const HttpReply reply =
        c.signedIn ? patch(c.path, c.body)
                   : emulator.request("PATCH", std::string("/v1/disk/resources?path=") + c.path, {}, c.body);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(errorOf(reply), c.error) << reply.body;
  }
  // After all the refusals the file must still have no properties, which also covers the row with
  // a valid body but no token.
  EXPECT_FALSE(jsonOf(call("GET", "/v1/disk/resources?path=/A/f.txt")).contains("custom_properties"));
}

// ---- Fault rules -------------------------------------------------------------------------------

class FaultTest : public DiskApiTest {
 protected:
  // The common probe of the fault tests. The storage does not change between calls in a test that
  // only lists, so bodies can be compared with one read earlier.
  HttpReply listRoot() const { return call("GET", "/v1/disk/resources?path=/"); }
};

// First goes through rules without any condition, each hitting the very next request, then through
// rules that select by method, path prefix, contained text and count.
TEST_F(FaultTest, ReplacesTheAnswerForTheNextMatchingRequests) {
  const struct {
    const char* rule;
    const char* statusLine;
    const char* header;
    const char* value;
  } cases[] = {
      {R"({"status":500})", "HTTP/1.1 500 Internal Server Error", "", ""},
      {R"({"status":503})", "HTTP/1.1 503 Service Unavailable", "", ""},
      {R"({"status":302,"location":"https://elsewhere.test/x"})", "HTTP/1.1 302 Found", "Location",
       "https://elsewhere.test/x"},
      {R"({"status":401})", "HTTP/1.1 401 Unauthorized", "", ""},
      {R"({"status":429,"retry_after":7})", "HTTP/1.1 429 Too Many Requests", "Retry-After", "7"},
      {R"({"status":404,"reason":"Nicht da"})", "HTTP/1.1 404 Nicht da", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    ASSERT_TRUE(emulator.addFault(c.rule));
    const HttpReply reply = listRoot();
    EXPECT_EQ(reply.statusLine, c.statusLine);
    // Rows without a header to check leave the name empty and skip this.
    if (*c.header) {
      EXPECT_EQ(reply.header(c.header), c.value);
    }
    EXPECT_EQ(listRoot().status, 200) << "a rule serves one request unless told otherwise";
  }

  // Method, path prefix and count choose what a rule hits; the replaced request is not carried out.
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/v1/disk/resources/?path=/T","status":500,"times":2})"));
  // The rule has two uses. /U misses the prefix and the listing misses the method, so neither
  // takes one; /T1 and /T2 use them up, and /T3 is served normally.
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/U").status, 201);
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/T1").status, 500);
  EXPECT_EQ(listRoot().status, 200);
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/T2").status, 500);
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/T3").status, 201);
  // The 500 replaced the request instead of following it, so the folder was not made.
  EXPECT_FALSE(emulator.exists("/T1"));
  // A rule that has served its count is gone and no longer counts as pending.
  EXPECT_EQ(emulator.stats().value("faults_pending").toInt(), 0);

  // A text the target holds picks the request by what it is for, whatever comes first.
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","contains":"path=/W2","status":507})"));
  // Comes first but does not contain the text, so it neither gets the 507 nor uses the rule up.
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/W1").status, 201);
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/W2").status, 507);
  EXPECT_EQ(call("PUT", "/v1/disk/resources/?path=/W2").status, 201);

  // Sent with request() rather than addFault(), because addFault() reports a test failure when the
  // emulator refuses a rule, and here the refusal is what is wanted.
  const HttpReply refused = emulator.request("POST", "/_emulator/faults", {}, R"({"stauts":500})");
  EXPECT_EQ(refused.status, 400) << "a misspelt rule is refused, not ignored";
}

TEST_F(FaultTest, BendsHowTheBodyIsSent) {
  const std::string whole = listRoot().body;
  // The rules below cut after 25 bytes and send chunks of 10, so a shorter body might not be split
  // or cut at all.
  ASSERT_GT(whole.size(), 40u);

  // The client must put the body together again from pieces of ten bytes. A chunked answer has no
  // Content-Length, which the empty header checks.
  ASSERT_TRUE(emulator.addFault(R"({"chunked":true,"chunk_size":10})"));
  HttpReply reply = listRoot();
  EXPECT_EQ(reply.header("Transfer-Encoding"), "chunked");
  EXPECT_EQ(reply.header("Content-Length"), "");
  EXPECT_EQ(reply.body, whole);

  // Content-Length still announces the whole body while only 25 bytes follow. That mismatch is
  // what makes libcurl report a partial file.
  ASSERT_TRUE(emulator.addFault(R"({"cut_after":25})"));
  reply = listRoot();
  EXPECT_EQ(reply.curlCode, CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply.header("Content-Length"), std::to_string(whole.size()));
  EXPECT_EQ(reply.body, whole.substr(0, 25));

  // Neither a length nor chunks tell where the body ends; the closing of the connection does, and
  // libcurl takes that as a complete answer.
  ASSERT_TRUE(emulator.addFault(R"({"body_until_close":true})"));
  reply = listRoot();
  EXPECT_EQ(reply.curlCode, CURLE_OK);
  EXPECT_EQ(reply.header("Content-Length"), "");
  EXPECT_EQ(reply.header("Transfer-Encoding"), "");
  EXPECT_EQ(reply.body, whole);

  // An interim 100 answer precedes the real one. The client has to skip it, so the status line it
  // reports must be that of the final answer.
  ASSERT_TRUE(emulator.addFault(R"({"send_continue":true})"));
  reply = listRoot();
  EXPECT_EQ(reply.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(reply.body, whole);

  // A connection closed in order without a byte of answer and one that is reset give different
  // libcurl errors: CURLE_GOT_NOTHING here and CURLE_RECV_ERROR for the reset below.
  ASSERT_TRUE(emulator.addFault(R"({"close_before_status":true})"));
  reply = listRoot();
  EXPECT_EQ(reply.curlCode, CURLE_GOT_NOTHING);
  EXPECT_EQ(reply.statusLine, "");

  ASSERT_TRUE(emulator.addFault(R"({"reset":true})"));
  reply = listRoot();
  EXPECT_EQ(reply.curlCode, CURLE_RECV_ERROR);
  EXPECT_EQ(reply.statusLine, "");

  ASSERT_TRUE(emulator.addFault(R"({"set_cookie":"session=abc; Path=/"})"));
  EXPECT_EQ(listRoot().header("Set-Cookie"), "session=abc; Path=/");

  // Only a lower bound on the time is checked, with 200 ms of slack, because a busy machine can
  // make the answer slower but must not fail the test.
  ASSERT_TRUE(emulator.addFault(R"({"bytes_per_second":1000})"));
  QElapsedTimer timer;
  timer.start();
  reply = listRoot();
  EXPECT_EQ(reply.body, whole);
  // At 1000 bytes a second the body takes about as many milliseconds as it has bytes.
  EXPECT_GE(timer.elapsed(), static_cast<qint64>(whole.size()) - 200);
}

TEST_F(FaultTest, DelaysAndClosesTheConnection) {
  ASSERT_TRUE(emulator.addFault(R"({"delay_ms":400})"));
  QElapsedTimer timer;
  timer.start();
  EXPECT_EQ(listRoot().status, 200);
  EXPECT_GE(timer.elapsed(), 400);

  // The service pauses once a whole upload body has arrived, before it stores the file and answers.
  const QString href =
      jsonOf(call("GET", "/v1/disk/resources/upload?path=/A/slow.txt&overwrite=true")).value("href").toString();
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":400})"));
  // Restarted after the rule is in place, so that the time spent on fetching the address and
  // adding the rule does not count towards the 400 ms.
  timer.restart();
  EXPECT_EQ(put(emulator, href, "body").status, 201);
  EXPECT_GE(timer.elapsed(), 400);
  EXPECT_EQ(emulator.readFile("/A/slow.txt"), "body");

  // Reads the counter for the API port only. The stats request itself goes over the control
  // connection, which stays open, so asking does not change the number.
  const auto closed = [&] { return emulator.stats().value("connections_closed").toObject().value("api").toInt(); };
  // Taken before the rule is added, as the comparison below needs a value from before the forced
  // close.
  const int closedBefore = closed();
  ASSERT_TRUE(emulator.addFault(R"({"connection_close":true})"));
  const HttpReply reply = listRoot();
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.header("Connection"), "close");
  // The emulator counts the connection once its TLS close is through, a moment after the answer.
  QElapsedTimer waited;
  waited.start();
  while (closed() == closedBefore && waited.elapsed() < 5000) QThread::msleep(20);
  EXPECT_GT(closed(), closedBefore);
}

// ---- Upload operations -------------------------------------------------------------------------

// A PUT whose client gives up after `timeoutMs`, as a client with a short read time-out does.
CURLcode putGivingUpAfter(const EmulatorProcess& emulator, const QString& href, const std::string& content,
                          long timeoutMs) {
  // Both strings are kept as locals so that the pointers passed to libcurl stay valid for the
  // whole transfer.
  const std::string url = href.toStdString();
  const std::string ca = emulator.caFile().toStdString();
  CURL* curl = curl_easy_init();
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
  // CURLOPT_POSTFIELDS sends the body from memory but makes the request a POST; this changes the
  // method name back to PUT. The body is not copied by libcurl, so `content` must live until the
  // transfer ends.
  curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, "PUT");
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, content.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(content.size()));
  // Limits the whole transfer, connecting and sending included, not only the wait for the answer.
  // The timeout must leave room for the body to arrive first.
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, timeoutMs);
  // Keeps libcurl from using signals for its time-outs, which do not go well with other threads in
  // the process.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode result = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  return result;
}

// Polls about every 20 ms and checks the condition at least once, even with a bound of zero. The
// bound is looked at between checks, so a slow condition can overrun it.
bool waitFor(const std::function<bool()>& condition, int ms = 15000) {
  QElapsedTimer waited;
  waited.start();
  while (!condition()) {
    if (waited.elapsed() > ms) return false;
    QThread::msleep(20);
  }
  return true;
}

// Follows an operation from the handing out of its address to its end, for an upload that lands
// and for one that is refused.
TEST_F(DiskApiTest, OperationsTellHowEachUploadEnded) {
  const QJsonObject landed = link("/A/op.txt");
  EXPECT_EQ(operationStatus(landed), "in-progress") << "the address is out, the upload has not come";
  EXPECT_EQ(put(emulator, landed.value("href").toString(), "x").status, 201);
  EXPECT_EQ(operationStatus(landed), "success");

  // A file that appeared meanwhile is not overwritten without leave: the upload's operation fails.
  const QJsonObject refused = jsonOf(call("GET", "/v1/disk/resources/upload?path=/A/late.txt&overwrite=false"));
  emulator.createFile("/A/late.txt", "first");
  EXPECT_EQ(put(emulator, refused.value("href").toString(), "second").status, 409);
  EXPECT_EQ(operationStatus(refused), "failed");

  const HttpReply unknown = call("GET", "/v1/disk/operations/0123abcd");
  EXPECT_EQ(unknown.statusLine, "HTTP/1.1 404 Not Found");
  EXPECT_EQ(errorOf(unknown), "DiskNotFoundError");
  // Uses an operation that exists, so the 401 comes from the missing token and the 405 from the
  // method, not from an unknown id.
  const std::string target = "/v1/disk/operations/" + landed.value("operation_id").toString().toStdString();
  EXPECT_EQ(emulator.request("GET", target).status, 401);
  EXPECT_EQ(call("DELETE", target).status, 405);
}

TEST_F(DiskApiTest, OperationsWhileTheUploadAnswerIsHeld) {
  // Held before the file is in place: in progress until it lands, then success.
  QJsonObject upload = link("/A/before.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","delay_after_body_ms":1500})"));
  // The upload blocks until its delayed answer comes, so it runs in its own thread while this one
  // asks for the state in between.
  std::thread client([&] { EXPECT_EQ(put(emulator, upload.value("href").toString(), "body").status, 201); });
  // Gives the body time to arrive while leaving about 1200 ms of the 1500 ms delay for the two
  // checks that follow.
  QThread::msleep(300);
  EXPECT_EQ(operationStatus(upload), "in-progress");
  EXPECT_FALSE(emulator.exists("/A/before.txt"));
  // Must be done before `upload` is given a new value below, because the thread reads it by
  // reference.
  client.join();
  EXPECT_EQ(operationStatus(upload), "success");

  // Held after the file is in place, past the client's read time-out: the operation already tells success.
  upload = link("/A/after.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","delay_ms":4000})"));
  // The client leaves after one second of a four-second delay. From its side the upload failed,
  // yet the file is stored, and the operation is how it can find that out.
  EXPECT_EQ(putGivingUpAfter(emulator, upload.value("href").toString(), "body", 1000), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(emulator.readFile("/A/after.txt"), "body");
  EXPECT_EQ(operationStatus(upload), "success");

  // Asked to, the operation stays in progress while the answer is held, and ends when it has gone.
  upload = link("/A/held.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","delay_ms":4000,"operation_held":true})"));
  EXPECT_EQ(putGivingUpAfter(emulator, upload.value("href").toString(), "body", 1000), CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(emulator.readFile("/A/held.txt"), "body");
  EXPECT_EQ(operationStatus(upload), "in-progress");
  // The answer is let go about three seconds after the client gave up, well within the 15 seconds
  // waitFor() allows.
  EXPECT_TRUE(waitFor([&] { return operationStatus(upload) == "success"; }));
}

// The answer comes before the file does: 202 at once, the file about 700 ms later. The two checks
// after the upload have to fall within that gap.
TEST_F(DiskApiTest, AnUploadAcceptedIsStoredLater) {
  const QJsonObject upload = link("/A/accepted.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","accepted_store_ms":700})"));
  EXPECT_EQ(put(emulator, upload.value("href").toString(), "body").status, 202);
  EXPECT_FALSE(emulator.exists("/A/accepted.txt")) << "accepted, not stored yet";
  EXPECT_EQ(operationStatus(upload), "in-progress");
  EXPECT_TRUE(waitFor([&] { return operationStatus(upload) == "success"; }));
  // Read only after the operation has turned to success, so there is no race with the delayed
  // storing.
  EXPECT_EQ(emulator.readFile("/A/accepted.txt"), "body");
}

TEST_F(DiskApiTest, OperationsCanBeMadeToFail) {
  QJsonObject upload = link("/A/failed.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","operation_failed":true})"));
  HttpReply reply = put(emulator, upload.value("href").toString(), "body");
  // Without a status of its own the rule answers 500; the second half of the test shows that a
  // given status and Retry-After take its place.
  EXPECT_EQ(reply.status, 500);
  EXPECT_EQ(errorOf(reply), "InternalServerError");
  EXPECT_FALSE(emulator.exists("/A/failed.txt"));
  EXPECT_EQ(operationStatus(upload), "failed");
  EXPECT_EQ(put(emulator, upload.value("href").toString(), "again").status, 410) << "the address was spent";

  // A new address is needed, since the failed upload used up the first one.
  upload = link("/A/failed.txt");
  ASSERT_TRUE(emulator.addFault(
      R"({"method":"PUT","path":"/upload-target/","operation_failed":true,"status":503,"retry_after":2})"));
  reply = put(emulator, upload.value("href").toString(), "body");
  EXPECT_EQ(reply.status, 503);
  EXPECT_EQ(reply.header("Retry-After"), "2");
  EXPECT_EQ(operationStatus(upload), "failed");
  EXPECT_FALSE(emulator.exists("/A/failed.txt"));

  // A plain status rule does not carry the upload out: the address stays unused, its operation waiting.
  upload = link("/A/replaced.txt");
  ASSERT_TRUE(emulator.addFault(R"({"method":"PUT","path":"/upload-target/","status":503})"));
  // Shows the difference from operation_failed: the same address is refused with a 503, then
  // accepts the upload on the next try, and its operation goes from in progress to success.
  EXPECT_EQ(put(emulator, upload.value("href").toString(), "body").status, 503);
  EXPECT_EQ(operationStatus(upload), "in-progress");
  EXPECT_EQ(put(emulator, upload.value("href").toString(), "body").status, 201);
  EXPECT_EQ(operationStatus(upload), "success");
}

// The path condition is a prefix of the target including its query, so it matches although
// "&overwrite=true" follows. With a count of two, the third attempt gets the real answer.
TEST_F(FaultTest, FailsTheFirstAttemptsThenServes) {
  ASSERT_TRUE(emulator.addFault(
      R"({"method":"GET","path":"/v1/disk/resources/upload?path=/A/r.txt","times":2,"status":503,"retry_after":1})"));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const HttpReply reply = call("GET", "/v1/disk/resources/upload?path=/A/r.txt&overwrite=true");
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 503 Service Unavailable");
    EXPECT_EQ(reply.header("Retry-After"), "1");
  }
  EXPECT_EQ(call("GET", "/v1/disk/resources/upload?path=/A/r.txt&overwrite=true").status, 200);
}

// ---- Counters ----------------------------------------------------------------------------------

TEST_F(DiskApiTest, StatsCountHandshakesRequestsAndClosedConnections) {
  // SetUp has already caused requests and handshakes, so apart from the control counter the checks
  // work with differences from this snapshot.
  const QJsonObject before = emulator.stats();
  const HttpReply link = call("GET", "/v1/disk/resources/upload?path=/A/s.txt&overwrite=true");
  call("GET", "/v1/disk/resources?path=/");
  put(emulator, jsonOf(link).value("href").toString(), "s");
  // A client that trusts only the system's roots refuses the emulator's certificate.
  CURL* curl = curl_easy_init();
  const std::string url = emulator.apiBase().toStdString() + "/v1/disk/resources?path=/";
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // No CA file is set on this handle, so the handshake breaks off at the certificate check and no
  // HTTP request is made.
  EXPECT_NE(curl_easy_perform(curl), CURLE_OK);
  curl_easy_cleanup(curl);

  QElapsedTimer waited;
  waited.start();
  QJsonObject after;
  // A group or counter that is missing reads as 0, so a misspelt name looks like a counter that
  // never moved.
  const auto count = [](const QJsonObject& stats, const char* group, const char* name) {
    return stats.value(group).toObject().value(name).toInt();
  };
  // The client can be finished with the broken handshake before the emulator has counted it, so
  // the stats are read again until the failure shows or five seconds have passed.
  do {
    after = emulator.stats();
  } while (count(after, "tls_failures", "api") == count(before, "tls_failures", "api") && waited.elapsed() < 5000);

  // The two API calls each open a connection of their own, which makes two. The refused handshake
  // is counted under tls_failures and must not appear here as a third.
  EXPECT_EQ(count(after, "tls_handshakes", "api") - count(before, "tls_handshakes", "api"), 2);
  EXPECT_EQ(count(after, "tls_handshakes", "upload") - count(before, "tls_handshakes", "upload"), 1);
  EXPECT_EQ(count(after, "tls_failures", "api") - count(before, "tls_failures", "api"), 1);
  EXPECT_EQ(count(after, "requests", "upload_link") - count(before, "requests", "upload_link"), 1);
  EXPECT_EQ(count(after, "requests", "list") - count(before, "requests", "list"), 1);
  EXPECT_EQ(count(after, "requests", "upload") - count(before, "requests", "upload"), 1);
  EXPECT_EQ(count(after, "tls_handshakes", "control"), 1) << "the fixture's control calls share one connection";
}

// Sends one request of each kind and checks all the counters each time, so a request counted under
// two names, or under the wrong one, is found.
TEST_F(DiskApiTest, StatsCountEachRequestKindUnderItsOwnName) {
  // The address and the operation are fetched ahead of the loop. Fetching them inside their rows
  // would also raise upload_link and spoil the count.
  const QString href = link("/A/k.txt").value("href").toString();
  const std::string operation =
      "/v1/disk/operations/" + link("/A/k2.txt").value("operation_id").toString().toStdString();
  const struct {
    const char* kind;
    std::function<void()> send;
  } cases[] = {
      {"list", [&] { call("GET", "/v1/disk/resources?path=/A"); }},
      {"create_folder", [&] { call("PUT", "/v1/disk/resources/?path=/K"); }},
      {"set_properties", [&] { patch("/A", R"({"custom_properties":{"k":"1"}})"); }},
      {"upload_link", [&] { link("/A/k3.txt"); }},
      {"upload", [&] { put(emulator, href, "k"); }},
      {"operation", [&] { call("GET", operation); }},
      {"token", [&] { emulator.request("POST", "/token"); }},
      {"other", [&] { call("DELETE", "/v1/disk/resources?path=/A"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const QJsonObject before = emulator.stats().value("requests").toObject();
    c.send();
    const QJsonObject after = emulator.stats().value("requests").toObject();
    // The expected value is a bool compared as 0 or 1. The kind sent goes up by one, and so does
    // "control", because one stats request falls between the two readings; the others must not
    // move.
    for (auto it = after.begin(); it != after.end(); ++it)
      EXPECT_EQ(it.value().toInt() - before.value(it.key()).toInt(), it.key() == c.kind || it.key() == "control")
          << it.key().toStdString();
  }
}

// ---- OAuth -------------------------------------------------------------------------------------

QString consentRequest(const HttpReply& page) {
  // Takes the id out of the form's "request" field. Without a match the result is empty, and the
  // form posted with it is then refused.
  const auto match =
      QRegularExpression("name=\"request\" value=\"([0-9a-f]+)\"").match(QString::fromStdString(page.body));
  return match.captured(1);
}

// Plays the browser by hand: fetch the page, take the id from its form, post the decision and read
// where the redirect leads.
TEST(OAuthTest, ConsentPageRedirectsWithACodeOrAnError) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  const std::string authorize = "/authorize?response_type=code&client_id=" + emulator.options().clientId.toStdString();
  const std::vector<std::string> formHeader{"Content-Type: application/x-www-form-urlencoded"};

  // The state is given in encoded form, "s%201", and has to come back in the redirect encoded the
  // same way, not as a raw space or a plus.
  const HttpReply page = emulator.request("GET", authorize + "&state=s%201");
  EXPECT_EQ(page.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("Разрешить"), std::string::npos);
  EXPECT_NE(page.body.find("Отказать"), std::string::npos);
  const std::string allowForm = "request=" + consentRequest(page).toStdString() + "&decision=allow";
  const HttpReply allowed = emulator.request("POST", "/authorize", formHeader, allowForm);
  EXPECT_EQ(allowed.statusLine, "HTTP/1.1 302 Found");
  EXPECT_TRUE(QRegularExpression("^https://localhost/\\?code=[0-9a-f]+&state=s%201$")
                  .match(QString::fromStdString(allowed.header("Location")))
                  .hasMatch())
      << allowed.header("Location");
  EXPECT_EQ(emulator.request("POST", "/authorize", formHeader, allowForm).status, 400) << "a form is used once";

  // Needs a page of its own, as the id of the first one was spent by allowing.
  const HttpReply denyPage = emulator.request("GET", authorize);
  const HttpReply denied = emulator.request("POST", "/authorize", formHeader,
                                            "request=" + consentRequest(denyPage).toStdString() + "&decision=deny");
  EXPECT_EQ(denied.status, 302);
  EXPECT_TRUE(denied.header("Location").starts_with("https://localhost/?error=access_denied&error_description="))
      << denied.header("Location");

  // An unknown client gets an error page and no redirect.
  const HttpReply stranger = emulator.request("GET", "/authorize?response_type=code&client_id=ffff");
  EXPECT_EQ(stranger.statusLine, "HTTP/1.1 400 Bad Request");
  EXPECT_EQ(stranger.header("Content-Type"), "text/html; charset=utf-8");
}

TEST(OAuthTest, AutoApproveRedirectsAtOnce) {
  EmulatorOptions options;
  options.autoApprove = true;
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.isRunning());
  const HttpReply reply =
      emulator.request("GET", "/authorize?response_type=code&client_id=" + options.clientId.toStdString());
  EXPECT_EQ(reply.status, 302);
  EXPECT_TRUE(reply.header("Location").starts_with("https://localhost/?code="));
}

TEST(OAuthTest, TokenEndpointExchangesACodeOnce) {
  EmulatorOptions options;
  options.autoApprove = true;
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.isRunning());
  // With automatic approval the code is already in the redirect, so no form is needed. Each call
  // signs in anew and returns a different, unused code.
  const auto newCode = [&] {
    const HttpReply reply =
        emulator.request("GET", "/authorize?response_type=code&client_id=" + options.clientId.toStdString());
    return QRegularExpression("code=([0-9a-f]+)").match(QString::fromStdString(reply.header("Location"))).captured(1);
  };
  // Client id and secret are parameters so that the refusals below can get one of them wrong at a
  // time.
  const auto exchange = [&](const QString& code, const QString& id, const QString& secret) {
    const std::string body =
        QStringLiteral("code=%1&client_id=%2&client_secret=%3&redirect_uri=&grant_type=authorization_code")
            .arg(code, id, secret)
            .toStdString();
    return emulator.request("POST", "/token", {"Content-Type: application/x-www-form-urlencoded"}, body);
  };

  const QString code = newCode();
  const HttpReply granted = exchange(code, options.clientId, options.clientSecret);
  EXPECT_EQ(granted.statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(granted.header("Content-Type"), "application/json; charset=utf-8");
  const QJsonObject token = jsonOf(granted);
  EXPECT_EQ(token.value("token_type").toString(), "bearer");
  // The default lifetime of a year: 365 * 24 * 3600 seconds.
  EXPECT_EQ(token.value("expires_in").toInt(), 31536000);
  EXPECT_FALSE(token.value("refresh_token").toString().isEmpty());
  const std::string accessToken = token.value("access_token").toString().toStdString();
  EXPECT_EQ(emulator.request("GET", "/v1/disk/resources?path=/", {"Authorization: OAuth " + accessToken}).status, 200);

  // The first row depends on `code` having been exchanged above. The rows with a wrong secret or
  // client get a fresh code each, so that the client check is the only thing that can refuse them.
  const struct {
    const char* what;
    QString code;
    QString id;
    QString secret;
    const char* error;
  } refusals[] = {
      {"a used code", code, options.clientId, options.clientSecret, "invalid_grant"},
      {"an unknown code", "0000", options.clientId, options.clientSecret, "invalid_grant"},
      {"a wrong secret", newCode(), options.clientId, "00000000000000000000000000000000", "invalid_client"},
      {"a wrong client", newCode(), "00000000000000000000000000000000", options.clientSecret, "invalid_client"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const HttpReply reply = exchange(r.code, r.id, r.secret);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(errorOf(reply), r.error);
    EXPECT_TRUE(jsonOf(reply).value("error_description").isString());
  }
}

// Sends the client's id and secret either as form fields or, with `basic`, as "id:secret" in
// Base64 in the header, never both, so each way is tested by itself.
HttpReply refreshWith(const EmulatorProcess& emulator, const QString& refreshToken, const QString& secret,
                      bool basic = false) {
  const QString id = emulator.options().clientId;
  std::vector<std::string> headers{"Content-Type: application/x-www-form-urlencoded"};
  // Encoded because a refresh token can hold characters such as the colon in "1:0000", which
  // should not go into a form value raw.
  QString form = QStringLiteral("grant_type=refresh_token&refresh_token=%1").arg(QUrl::toPercentEncoding(refreshToken));
  if (basic)
    headers.push_back("Authorization: Basic " + (id + ':' + secret).toUtf8().toBase64().toStdString());
  else
    form += QStringLiteral("&client_id=%1&client_secret=%2").arg(id, secret);
  return emulator.request("POST", "/token", headers, form.toStdString());
}

// Tells whether a token is accepted: 200 if so, 401 if not. The scheme can be changed because the
// emulator takes "Bearer" as well as "OAuth".
int listingStatus(const EmulatorProcess& emulator, const QString& token, const char* scheme = "OAuth") {
  return emulator
      .request("GET", "/v1/disk/resources?path=/",
               {std::string("Authorization: ") + scheme + ' ' + token.toStdString()})
      .status;
}

TEST(OAuthTest, RefreshGrantRenewsAnExpiredToken) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  const TokenSet first = emulator.obtainTokens();
  EXPECT_EQ(listingStatus(emulator, first.accessToken), 200);
  EXPECT_EQ(listingStatus(emulator, first.accessToken, "Bearer"), 200) << "the standard scheme is taken too";

  // Exactly one token was issued so far, so one is the number ended. The refresh token is
  // untouched, which the loop below relies on.
  EXPECT_EQ(emulator.expireTokens(), 1);
  const HttpReply expired =
      emulator.request("GET", "/v1/disk/resources?path=/", {"Authorization: OAuth " + first.accessToken.toStdString()});
  EXPECT_EQ(expired.statusLine, "HTTP/1.1 401 Unauthorized");
  EXPECT_EQ(expired.body, R"({"message":"Не авторизован.","description":"Unauthorized","error":"UnauthorizedError"})");

  // Both rounds use the same refresh token. That works only because rotation is off in this
  // emulator, and the check on the returned refresh token makes sure of it.
  for (const bool basic : {false, true}) {
    SCOPED_TRACE(basic ? "client in a Basic header" : "client in the form");
    const HttpReply renewed = refreshWith(emulator, first.refreshToken, emulator.options().clientSecret, basic);
    EXPECT_EQ(renewed.statusLine, "HTTP/1.1 200 OK");
    EXPECT_EQ(renewed.header("Cache-Control"), "no-store");
    const QJsonObject answer = jsonOf(renewed);
    EXPECT_EQ(answer.value("token_type").toString(), "bearer");
    EXPECT_EQ(answer.value("expires_in").toInt(), 31536000);
    EXPECT_EQ(answer.value("refresh_token").toString(), first.refreshToken) << "kept unless rotation is asked for";
    const QString renewedToken = answer.value("access_token").toString();
    EXPECT_NE(renewedToken, first.accessToken);
    EXPECT_EQ(listingStatus(emulator, renewedToken), 200);
  }
  EXPECT_EQ(listingStatus(emulator, first.accessToken), 401) << "renewal does not bring the old token back";

  // The third row hands in an access token where a refresh token belongs; it is a value the
  // emulator did issue, yet it must not be accepted in that place.
  const struct {
    const char* what;
    QString refreshToken;
    QString secret;
    const char* error;
  } refusals[] = {
      {"an unknown refresh token", "1:0000", emulator.options().clientSecret, "invalid_grant"},
      {"no refresh token", "", emulator.options().clientSecret, "invalid_request"},
      {"an access token as refresh token", first.accessToken, emulator.options().clientSecret, "invalid_grant"},
      {"a wrong secret", first.refreshToken, "00000000000000000000000000000000", "invalid_client"},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    const HttpReply reply = refreshWith(emulator, r.refreshToken, r.secret);
    EXPECT_EQ(reply.statusLine, "HTTP/1.1 400 Bad Request");
    EXPECT_EQ(errorOf(reply), r.error);
  }
}

// Two options in one run: tokens live for one second, and each renewal replaces the refresh token
// and ends the one that was used.
TEST(OAuthTest, TokensLiveTheirLifetimeAndRotationEndsTheOldRefreshToken) {
  EmulatorOptions options;
  options.tokenLifetimeSeconds = 1;
  options.rotateRefreshTokens = true;
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.isRunning());
  const TokenSet first = emulator.obtainTokens();
  EXPECT_EQ(first.expiresIn, 1);

  const QJsonObject renewed = jsonOf(refreshWith(emulator, first.refreshToken, options.clientSecret));
  const QString rotated = renewed.value("refresh_token").toString();
  EXPECT_FALSE(rotated.isEmpty());
  EXPECT_NE(rotated, first.refreshToken);
  // The old refresh token worked a moment ago; using it up in the renewal above is what makes it
  // invalid. The next line shows that its successor works.
  EXPECT_EQ(errorOf(refreshWith(emulator, first.refreshToken, options.clientSecret)), "invalid_grant");
  EXPECT_EQ(refreshWith(emulator, rotated, options.clientSecret).status, 200);

  // Longer than the one-second lifetime, so the renewed access token has run out by itself,
  // without expireTokens().
  QThread::msleep(1200);
  EXPECT_EQ(listingStatus(emulator, renewed.value("access_token").toString()), 401) << "past its lifetime";
}

// ---- Start-up: TLS files and the settings file -------------------------------------------------

// Runs the emulator by hand (the fixture always uses a fresh TLS folder) and returns its ready line.
QString startAndStop(const QStringList& arguments) {
  QProcess process;
  // Only standard output is read here, for the ready line; log output is thrown away so that it
  // neither mixes in nor needs reading.
  process.setStandardErrorFile(QProcess::nullDevice());
  process.start(qEnvironmentVariable("DISKFERRY_EMULATOR"), arguments);
  QString line;
  // Allows ten seconds for the process to start and thirty for its first output. If either runs
  // out, the line stays empty and the caller's match fails.
  if (process.waitForStarted(10000) && process.waitForReadyRead(30000))
    line = QString::fromUtf8(process.readLine()).trimmed();
  // On Unix this sends SIGTERM. The emulator is expected to take it as a normal request to stop
  // and exit with 0, not to be killed by it.
  process.terminate();
  EXPECT_TRUE(process.waitForFinished(10000));
  EXPECT_EQ(process.exitCode(), 0);
  return line;
}

// A file that cannot be read gives the same empty result as an empty file, so callers that compare
// two reads have to check that there was something to read.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(StartupTest, MakesItsTlsFilesOnceAndWritesTheProgramSettings) {
  QTemporaryDir dir;
  // The name has a space, a comma, a semicolon and a hash sign on purpose. The path goes through
  // the command line, the ready line and the INI file, and these characters must come through all
  // three unchanged.
  const QString tls = dir.filePath("tls, with; odd #chars");
  const QString settings = dir.filePath("diskferry.ini");
  const QStringList arguments{"--root",           dir.filePath("root"),
                              "--tls-dir",        tls,
                              "--client-id",      "0123456789abcdef0123456789abcdef",
                              "--client-secret",  "fedcba9876543210fedcba9876543210",
                              "--write-settings", settings};

  const QString ready = startAndStop(arguments);
  // The CA path is matched up to the end of the line because it contains spaces. The first group
  // is the API address, used below as the start of the expected endpoints.
  const auto match =
      QRegularExpression("^ready api=(https://127\\.0\\.0\\.1:\\d+) upload=https://127\\.0\\.0\\.1:\\d+ ca=(.+)$")
          .match(ready);
  ASSERT_TRUE(match.hasMatch()) << ready.toStdString();
  EXPECT_EQ(match.captured(2), QDir(tls).filePath("ca.pem"));
  const QByteArray ca = contentOf(QDir(tls).filePath("ca.pem"));
  const QByteArray certificate = contentOf(QDir(tls).filePath("server.pem"));
  // Without this, a CA file that was never written would read as empty both times and the
  // comparison after the second start would pass.
  ASSERT_FALSE(ca.isEmpty());

  // Read with the program's own loader, so the test covers that what the emulator writes is what
  // the program understands, not just that a file exists.
  const Settings read = Settings::load(settings);
  EXPECT_EQ(read.apiBase, match.captured(1));
  EXPECT_EQ(read.authorizationEndpoint, match.captured(1) + "/authorize");
  EXPECT_EQ(read.tokenEndpoint, match.captured(1) + "/token");
  EXPECT_EQ(read.clientId, "0123456789abcdef0123456789abcdef");
  EXPECT_EQ(read.clientSecret, "fedcba9876543210fedcba9876543210");
  EXPECT_EQ(read.redirectUri, "https://localhost/");
  EXPECT_EQ(read.caFile, QDir(tls).filePath("ca.pem"));

  // Same arguments, so the same TLS folder: the files must be byte for byte those of the first
  // run, or a client that trusts the earlier CA would no longer connect.
  startAndStop(arguments);
  EXPECT_EQ(contentOf(QDir(tls).filePath("ca.pem")), ca) << "a second start reuses the CA";
  EXPECT_EQ(contentOf(QDir(tls).filePath("server.pem")), certificate);
}

TEST(StartupTest, CertificateServesLocalhostToo) {
  EmulatorProcess emulator;
  ASSERT_TRUE(emulator.isRunning());
  QString viaName = emulator.apiBase();
  viaName.replace("127.0.0.1", "localhost");
  const HttpReply reply = emulator.request("GET", viaName.toStdString() + "/v1/disk/resources?path=/");
  EXPECT_EQ(reply.curlCode, CURLE_OK);
  // The 401 is enough: the request has no token, and getting an HTTP answer at all means that the
  // certificate was accepted for the name "localhost".
  EXPECT_EQ(reply.status, 401);
}

TEST(StartupTest, CertificateTakesFurtherNamesAndUploadAddressesAChosenHost) {
  EmulatorOptions options;
  options.extraArguments = {"--tls-name", "disk-api.example.test"};
  // Nothing has to listen there, because the test only reads the upload link and does not use it.
  options.uploadAddress = "https://127.0.0.1:9";
  EmulatorProcess emulator(options);
  ASSERT_TRUE(emulator.isRunning());

  const auto viaName = [&](const char* name) {
    const QUrl api(emulator.apiBase());
    const std::string url = "https://" + std::string(name) + ":" + std::to_string(api.port()) + "/v1/disk/resources";
    const std::string resolve = std::string(name) + ":" + std::to_string(api.port()) + ":127.0.0.1";
    const std::string ca = emulator.caFile().toStdString();
    curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_RESOLVE, hosts);
    curl_easy_setopt(curl, CURLOPT_CAINFO, ca.c_str());
    // The result of the handshake is all that counts. An HTTP error status still gives CURLE_OK,
    // so the missing token does not matter here.
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    const CURLcode result = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    curl_slist_free_all(hosts);
    return result;
  };
  EXPECT_EQ(viaName("disk-api.example.test"), CURLE_OK);
  // The counterpart to the line above: same server and same CA, but a name that was not given, so
  // the certificate must not match.
  EXPECT_EQ(viaName("other.example.test"), CURLE_PEER_FAILED_VERIFICATION);

  const std::string token = emulator.obtainToken().toStdString();
  const QJsonObject link = jsonOf(emulator.request("GET", "/v1/disk/resources/upload?path=/x.txt&overwrite=true",
                                                   {"Authorization: OAuth " + token}));
  EXPECT_TRUE(link.value("href").toString().startsWith("https://127.0.0.1:9/upload-target/"))
      << link.value("href").toString().toStdString();
  // The chosen upload address changes the links only; the fixture still learns the real port,
  // which a proxy in front of the emulator would need.
  EXPECT_TRUE(emulator.uploadBase().startsWith("https://127.0.0.1:")) << "the ready line tells where it listens";
}

TEST(StartupTest, RefusesBadOptionValues) {
  QTemporaryDir dir;
  // Each entry is one faulty option by itself. A lifetime of 0 is refused on the command line,
  // although 0 in EmulatorOptions is the fixture's way of leaving the default.
  const QStringList refused[] = {
      {"--tls-name", "a,DNS:evil"},
      {"--tls-name", "bad..name"},
      {"--tls-name", ""},
      {"--upload-address", "http://h:1"},
      {"--upload-address", "https://h:1/path"},
      {"--upload-address", "https://h:0"},
      {"--upload-address", "https://[zz]:1"},
      {"--token-lifetime", "0"},
      {"--token-lifetime", "soon"},
      {"--rotate-refresh-tokens=yes"},
      {"--tls-max", "1.1"},
  };
  for (const QStringList& arguments : refused) {
    SCOPED_TRACE(arguments.join(' ').toStdString());
    QProcess process;
    process.start(qEnvironmentVariable("DISKFERRY_EMULATOR"), QStringList{"--root", dir.path()} + arguments);
    // An emulator that accepted the value would go on running as a server, so this wait would run
    // into its ten seconds and fail the test.
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty()) << "no ready line";
  }
}

}  // namespace
}  // namespace diskferry::test
