#include "disk/disk_requests.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <QStringDecoder>
#include <algorithm>
#include <string>
#include <vector>

#include "disk/listing_pages.h"
#include "fixtures/raw_server.h"
#include "http/http_client.h"
#include "shell/run_control.h"

namespace diskferry {
namespace {

using test::RawServer;

struct EncodeCase {
  const char* name;
  const char16_t* text;
  const char* encoded;
};

const EncodeCase kEncodeCases[] = {
    {"root stays", u"/", "/"},
    {"space and plus", u"/My Files/a+b", "/My%20Files/a%2Bb"},
    {"cyrillic uppercase hex", u"/Фото", "/%D0%A4%D0%BE%D1%82%D0%BE"},
    {"ampersand", u"R&D", "R%26D"},
    {"query signs stay", u"a=b?c;d:e'(f)", "a=b?c;d:e'(f)"},
    {"sixteen escaped", u"*<>#%\"{}|\\^[]`+&", "%2A%3C%3E%23%25%22%7B%7D%7C%5C%5E%5B%5D%60%2B%26"},
    {"controls and DEL", u"\t\x7f", "%09%7F"},
    {"surrogate pair is one character", u"\U0001F600", "%F0%9F%98%80"},
    {"empty", u"", ""},
    {"first two-byte character", u"\u0080", "%C2%80"},
    {"C1 control", u"\u0085", "%C2%85"},
    {"last two-byte character", u"\u07FF", "%DF%BF"},
    {"first three-byte character", u"\u0800", "%E0%A0%80"},
    {"U+FEFF inside a name is not a byte-order mark", u"a\uFEFFb.txt", "a%EF%BB%BFb.txt"},
    {"U+FEFF alone", u"\uFEFF", "%EF%BB%BF"},
    {"noncharacter U+FFFE", u"\uFFFE", "%EF%BF%BE"},
    {"noncharacter U+FFFF", u"\uFFFF", "%EF%BF%BF"},
    {"noncharacter U+FDD0", u"\uFDD0", "%EF%B7%90"},
    {"replacement character", u"\uFFFD", "%EF%BF%BD"},
    {"first four-byte character", u"\U00010000", "%F0%90%80%80"},
    {"supplementary noncharacter", u"\U0010FFFF", "%F4%8F%BF%BF"},
    {"lone high surrogate stands for U+FFFD", u"a\xD800\x62", "a%EF%BF%BDb"},
    {"lone low surrogate stands for U+FFFD", u"\xDC00", "%EF%BF%BD"},
};

TEST(EncodePath, Table) {
  for (const EncodeCase& c : kEncodeCases)
    EXPECT_EQ(encodePath(QStringView(c.text).toString()), QLatin1String(c.encoded)) << c.name;
}

TEST(EncodePath, DecodingGivesTheTextBack) {
  const char32_t alphabet[] = {U'a',          U'/',      U' ',      U'%',         U'+',  U'&', U'=',
                               U'?',          U'~',      U'\x7f',   U'\x01',      U'Ф',  U'ё', U'€',
                               U'\U0001F600', U'*',      U'#',      U'"',         U'\\', U'.', U'\uFEFF',
                               U'\uFFFE',     U'\uFFFF', U'\u0085', U'\U0010FFFF'};
  QRandomGenerator random(42);
  for (int round = 0; round < 500; ++round) {
    // Built unit by unit: QString::fromUcs4 would take a leading U+FEFF for a byte-order mark.
    QString original;
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i) {
      const char32_t c = alphabet[random.bounded(int(std::size(alphabet)))];
      if (QChar::requiresSurrogates(c))
        original.append(QChar(QChar::highSurrogate(c))).append(QChar(QChar::lowSurrogate(c)));
      else
        original.append(QChar(char16_t(c)));
    }
    const QString encoded = encodePath(original);
    for (const QChar c : encoded) ASSERT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f) << encoded.toStdString();
    // A leading EF BB BF is a character of the name here, not a mark to drop.
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    EXPECT_EQ(QString(utf8(QByteArray::fromPercentEncoding(encoded.toLatin1()))), original) << encoded.toStdString();
  }
}

struct ListingCase {
  const char* name;
  const char* json;
  bool embeddedOk;
  bool itemsOk;
  QStringList folders;
  bool error;
};

const ListingCase kListingCases[] = {
    {"folders in order, files skipped",
     R"({"_embedded":{"items":[{"type":"dir","name":"A"},{"type":"file","name":"f"},{"type":"dir","name":"B"}]}})",
     true,
     true,
     {"A", "B"},
     false},
    {"type compared case-sensitively", R"({"_embedded":{"items":[{"type":"Dir","name":"A"}]}})", true, true, {}, false},
    {"first of a duplicated name wins",
     R"({"_embedded":{"items":[{"type":"dir","name":"one","name":"two"}]}})",
     true,
     true,
     {"one"},
     false},
    {"no items", R"({"_embedded":{"items":[]}})", true, true, {}, false},
    {"empty text", "", false, false, {}, true},
    {"not JSON", "<html>", false, false, {}, true},
    {"array at top", "[]", false, false, {}, true},
    {"no _embedded", R"({"items":[]})", false, false, {}, true},
    {"_embedded not an object", R"({"_embedded":[]})", false, false, {}, true},
    {"items missing", R"({"_embedded":{}})", true, false, {}, true},
    {"items not an array", R"({"_embedded":{"items":{}}})", true, false, {}, true},
    {"entry without type stops there",
     R"({"_embedded":{"items":[{"type":"dir","name":"A"},{"name":"x"},{"type":"dir","name":"B"}]}})",
     true,
     true,
     {"A"},
     true},
    {"dir without name", R"({"_embedded":{"items":[{"type":"dir"}]}})", true, true, {}, true},
    {"file without name is fine", R"({"_embedded":{"items":[{"type":"file"}]}})", true, true, {}, false},
    {"entry not an object", R"({"_embedded":{"items":[1]}})", true, true, {}, true},
    {"names are UTF-8", R"({"_embedded":{"items":[{"type":"dir","name":"Фото"}]}})", true, true, {"Фото"}, false},
    {"a name keeps a leading U+FEFF",
     "{\"_embedded\":{\"items\":[{\"type\":\"dir\",\"name\":\"\xEF\xBB\xBF"
     "bom\"},"
     "{\"type\":\"dir\",\"name\":\"\\ufeffesc\"}]}}",
     true,
     true,
     {QStringLiteral("\uFEFFbom"), QStringLiteral("\uFEFFesc")},
     false},
};

TEST(ReadListing, Table) {
  for (const ListingCase& c : kListingCases) {
    const ListingReading r = readListing(QString::fromUtf8(c.json));
    EXPECT_EQ(r.embeddedOk, c.embeddedOk) << c.name;
    EXPECT_EQ(r.itemsOk, c.itemsOk) << c.name;
    EXPECT_EQ(r.folders, c.folders) << c.name;
    EXPECT_EQ(!r.error.isEmpty(), c.error) << c.name;
  }
}

TEST(ReadListing, DeepNestingDoesNotCrash) {
  const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
  EXPECT_FALSE(readListing(deep).error.isEmpty());
}

// A listing whose one folder entry carries a member nesting `levels` arrays: the document's own four
// levels (document, "_embedded", "items", the entry) come on top.
std::string listingNesting(int levels, const std::string& total = "1") {
  return R"({"_embedded":{"items":[{"type":"dir","name":"A","x":)" + std::string(std::size_t(levels), '[') +
         std::string(std::size_t(levels), ']') + R"(}],"total":)" + total + "}}";
}

TEST(ReadListing, AListingNestedDeeperThanAnyAnswerIsNoListing) {
  const struct {
    const char* name;
    int levels;
    bool read;
  } rows[] = {
      {"64 levels in all", 60, true},
      {"65 levels in all", 61, false},
      {"75,000 levels", 75000, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const ListingReading r = readListing(QString::fromStdString(listingNesting(row.levels)));
    EXPECT_EQ(r.embeddedOk, row.read);
    EXPECT_EQ(r.itemsOk, row.read);
    EXPECT_EQ(r.folders, row.read ? QStringList{"A"} : QStringList{});
    EXPECT_EQ(r.error.isEmpty(), row.read) << r.error.toStdString();
  }
}

// Serves each body as a 200 answer, in order.
void serve(RawServer& server, const std::vector<std::string>& bodies) {
  for (const std::string& body : bodies)
    server.reply("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
}

std::string page(const std::vector<std::string>& names, const std::string& total) {
  std::string items;
  for (const std::string& name : names) {
    if (!items.empty()) items += ",";
    items += R"({"type":"dir","name":")" + name + R"("})";
  }
  return R"({"_embedded":{"items":[)" + items + R"(],"total":)" + total + "}}";
}

TEST(ListingPaging, EndsWhateverTheServiceClaims) {
  const std::string closed = "Connection Closed Gracefully.";
  const struct {
    const char* name;
    std::vector<std::string> bodies;
    std::size_t requests;
    int result;
    std::string text;  // the failure text; for 200 the folders read, joined by ","
    std::size_t byteLimit = ListingLimits{}.bytes;
    std::uint64_t entryLimit = ListingLimits{}.entries;
    int told = 0;  // lines about a listing cut at its bound
  } rows[] = {
      {"pages until the total", {page({"A"}, "3"), page({"B", "C"}, "3")}, 2, 200, "A,B,C"},
      {"a page without entries ends the paging", {page({"A"}, "5"), page({}, "5"), page({"C"}, "5")}, 2, 200, "A"},
      {"a page with fewer entries than asked ends the paging, whatever the total",
       {page({"A"}, "1000000"), page({"B"}, "1000000"), page({"C"}, "1000000")},
       2,
       200,
       "A,B"},
      {"a first page with fewer entries than its own limit is the whole listing",
       {R"({"_embedded":{"items":[{"type":"dir","name":"A"}],"limit":20,"total":1000000}})", page({"B"}, "1000000")},
       1,
       200,
       "A"},
      {"a total of 1e18 asks for what the bound allows",
       {page({"A"}, "1000000000000000000"), page({"B"}, "1000000000000000000")},
       2,
       200,
       "A,B"},
      {"a folder beyond the bound is listed up to it, and told so",
       {page({"A", "B"}, "10"), page({"C"}, "10"), page({"D"}, "10")},
       2,
       200,
       "A,B,C",
       ListingLimits{}.bytes,
       3,
       1},
      {"a total that is no whole number asks no page", {page({"A"}, "1e18"), page({"B"}, "5")}, 1, 200, "A"},
      {"a deep entry on a later page fails the listing, not the program",
       {page({"A"}, "2"), listingNesting(75000, "2")},
       2,
       -1,
       "The listing's page from offset 1 is not a listing document."},
      {"a later page that is no listing",
       {page({"A"}, "2"), "<html>"},
       2,
       -1,
       "The listing's page from offset 1 is not a listing document."},
      {"the pages together pass the byte limit",
       {page({"A"}, "9"), page({std::string(1000, 'b')}, "9"), page({"C"}, "9")},
       2,
       -1,
       "The listing is larger than 1000 bytes.",
       1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    RawServer server;
    serve(server, row.bodies);
    HttpClient http;
    DiskApi api{http, server.base(), QStringLiteral("t")};
    api.listingLimits.bytes = row.byteLimit;
    api.listingLimits.entries = row.entryLimit;
    int told = 0;
    api.tell = [&told](const QString& line) {
      ++told;
      EXPECT_EQ(line, QStringLiteral("Папка / содержит 10 записей; прочитаны первые 3"));
    };
    QString text;
    ASSERT_EQ(listFolder(api, QStringLiteral("/"), text), row.result) << text.toStdString();
    EXPECT_EQ(told, row.told);
    if (row.result == 200)
      EXPECT_EQ(readListing(text).folders.join(QLatin1Char(',')).toStdString(), row.text);
    else
      EXPECT_EQ(text.toStdString(), row.text);
    EXPECT_EQ(server.requests().size(), row.requests);
  }
}

TEST(ListingPaging, AfterStopNoFurtherPageIsAsked) {
  RawServer server;
  serve(server, {page({"A"}, "2"), page({"B"}, "2")});
  HttpClient http;
  // Stop arrives while the first page is read: the page is small enough to come whole all the same.
  struct StopOnRead : TransferEvents {
    RunControl& control;
    explicit StopOnRead(RunControl& c) : control(c) {}
    void workBegin(WorkMode, std::int64_t) override { control.stop(); }
    void work(WorkMode, std::int64_t) override {}
    void workEnd(WorkMode) override {}
  } events(http.runControl());
  http.setEvents(&events);
  DiskApi api{http, server.base(), QStringLiteral("t")};
  QString text;
  EXPECT_EQ(listFolder(api, QStringLiteral("/"), text), -1);
  EXPECT_EQ(text, QStringLiteral("Connection Closed Gracefully."));
  EXPECT_EQ(server.requests().size(), 1u);
}

// The upload address comes from the service's answer: the token goes with the file only where the API
// itself is.
TEST(UploadLink, TheTokenGoesOnlyToTheApisOwnSite) {
  const struct {
    const char* api;
    const char* href;
    bool token;
  } rows[] = {
      {"https://cloud-api.yandex.net", "https://uploader1j.disk.yandex.net:443/upload-target/x", true},
      {"https://cloud-api.yandex.net", "https://UPLOADER.Yandex.NET/x", true},
      {"https://cloud-api.yandex.net", "https://cloud-api.yandex.net/x", true},
      {"https://cloud-api.yandex.net", "https://uploader.yandex.ru/x", false},
      {"https://cloud-api.yandex.net", "https://yandex.net.example.com/x", false},
      {"https://cloud-api.yandex.net", "https://evil.example/yandex.net/x", false},
      {"https://cloud-api.yandex.net", "https://user:pass@evil.example/x", false},
      {"https://a.github.io", "https://b.github.io/x", false},
      {"https://127.0.0.1:8443", "https://127.0.0.1:9443/x", true},
      {"https://127.0.0.1:8443", "https://localhost:9443/x", false},
      // An address is its own site, whatever numbers it ends with.
      {"https://127.0.0.1:8443", "https://127.5.0.1:9443/x", false},
      {"https://10.0.0.1", "https://8.8.0.1/x", false},
      {"https://[::1]:8443", "https://[::1]:9443/x", true},
      {"https://[2001:db8::1]", "https://[2001:db8::2]/x", false},
      {"https://cloud-api.yandex.net", "not a url", false},
  };
  HttpClient http;
  for (const auto& row : rows) {
    const DiskApi api{http, row.api, QStringLiteral("t")};
    const HeaderList headers = uploadHeaders(api, row.href);
    const bool token =
        std::any_of(headers.begin(), headers.end(), [](const auto& h) { return h.first == "Authorization"; });
    EXPECT_EQ(token, row.token) << row.api << " -> " << row.href;
  }
}

TEST(UploadLink, AnAnswerNestedDeeperThanAnyAnswerGivesNoLink) {
  RawServer server;
  serve(server, {R"({"href":"https://upload.example/a","x":)" + std::string(75000, '[') + std::string(75000, ']') + "}",
                 R"({"href":"https://upload.example/b","x":[[1]]})"});
  HttpClient http;
  const DiskApi api{http, server.base(), QStringLiteral("t")};
  EXPECT_FALSE(requestUploadLink(api, QStringLiteral("a")).has_value());
  const auto link = requestUploadLink(api, QStringLiteral("b"));
  ASSERT_TRUE(link.has_value());
  EXPECT_EQ(link->href, "https://upload.example/b");
}

TEST(ListingPages, JoinsEntriesOfLaterPagesBehindTheFirstPagesDocument) {
  ListingPages pages(QString::fromStdString(
                         R"({"name":"disk","_embedded":{"items":[{"type":"dir","name":"A"}],"total":3,"limit":1}})"),
                     ListingLimits{});
  ASSERT_TRUE(pages.next());
  EXPECT_EQ(pages.next()->offset, 1u);
  EXPECT_EQ(pages.next()->limit, 2u);
  EXPECT_FALSE(pages.joined());
  ASSERT_TRUE(pages.add(QString::fromStdString(
      R"({"_embedded":{"items":[{"type":"file","name":"f","n":[1,2.5,-3,true,null,{}]},{"type":"dir","name":"B"}]}})")));
  EXPECT_FALSE(pages.next());
  EXPECT_TRUE(pages.joined());
  EXPECT_EQ(
      pages.joinedText().toStdString(),
      R"({"name":"disk","_embedded":{"items":[{"type":"dir","name":"A"},{"type":"file","name":"f","n":[1,2.5,-3,true,null,{}]},{"type":"dir","name":"B"}],"total":3,"limit":1}})");
}

}  // namespace
}  // namespace diskferry
