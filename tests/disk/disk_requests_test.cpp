/*
 * Checks two conversions used with the disk service: percent-escaping a path and reading folder
 * names from a JSON listing. Each has a table of exact results; the escaping is also undone for
 * random texts, and the reader is given very deep nesting.
 */
#include "disk/disk_requests.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QRandomGenerator>

namespace diskferry {
namespace {

struct EncodeCase {
  const char* name;
  const char16_t* text;
  const char* encoded;
};

// Escapes are made per UTF-8 byte with upper-case digits: U+0424 becomes %D0%A4, and the surrogate
// pair for U+1F600 becomes the four bytes F0 9F 98 80. The slash stays, so the path keeps its
// folders apart.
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
};

TEST(EncodePath, Table) {
  for (const EncodeCase& c : kEncodeCases)
    EXPECT_EQ(encodePath(QString::fromUtf16(c.text)), QLatin1String(c.encoded)) << c.name;
}

TEST(EncodePath, DecodingGivesTheTextBack) {
  // The characters take one to four UTF-8 bytes and include the percent sign, which must itself be
  // escaped or decoding could misread what follows it.
  const char32_t alphabet[] = {U'a',    U'/', U' ', U'%', U'+',          U'&', U'=', U'?', U'~',  U'\x7f',
                               U'\x01', U'Ф', U'ё', U'€', U'\U0001F600', U'*', U'#', U'"', U'\\', U'.'};
  // The fixed seed gives the same texts in every run, so a failure can be repeated.
  QRandomGenerator random(42);
  for (int round = 0; round < 500; ++round) {
    std::u32string text;
    // From 0 to 11 characters, so the empty text can occur too.
    const int length = random.bounded(12);
    for (int i = 0; i < length; ++i) text += alphabet[random.bounded(int(std::size(alphabet)))];
    const QString original = QString::fromStdU32String(text);
    const QString encoded = encodePath(original);
    // Visible ASCII only, which also makes toLatin1 below lossless; ASSERT ends the test at the
    // first other character.
    for (const QChar c : encoded) ASSERT_TRUE(c.unicode() > 0x20 && c.unicode() < 0x7f) << encoded.toStdString();
    EXPECT_EQ(QString::fromUtf8(QByteArray::fromPercentEncoding(encoded.toLatin1())), original);
  }
}

struct ListingCase {
  const char* name;
  const char* json;
  // The two flags tell how far reading got: embeddedOk needs _embedded to be an object, itemsOk
  // needs items inside it to be an array. Both stay true when an entry in the array is bad.
  bool embeddedOk;
  bool itemsOk;
  // Folders read before a bad entry are kept: A stays, but B after the entry without type is not
  // reached.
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
  // The brackets pair up, so the text is well formed; a reader that recursed without a limit would
  // use stack for each of the 100000 levels.
  const QString deep = QString(100000, QLatin1Char('[')) + QString(100000, QLatin1Char(']'));
  EXPECT_FALSE(readListing(deep).error.isEmpty());
}

}  // namespace
}  // namespace diskferry
