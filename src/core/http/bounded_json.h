#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <QString>
#include <cstddef>

namespace diskferry {

// No answer of the disk or OAuth service nests anywhere near this deep: a listing entry with its
// metadata is about six levels. Anything deeper is not one of the documents the program reads.
inline constexpr unsigned kMaxJsonDepth = 64;

// Parses UTF-8 JSON (validated) into doc without recursion, refusing documents that nest objects and
// arrays more than kMaxJsonDepth levels deep. False when the text is not JSON or nests too deep;
// doc is then unusable. The document's values live in doc's allocator, which a document made with
// another document's allocator shares.
bool parseBoundedJson(const char* data, std::size_t size, rapidjson::Document& doc);
// The same for a text: read as it is held, with no UTF-8 copy of it made first.
bool parseBoundedJson(const QString& text, rapidjson::Document& doc);

// A string value as text, every character kept: a leading U+FEFF is a character of the value (a name
// may begin with one), not the byte-order mark that QString::fromUtf8 drops.
QString jsonText(const rapidjson::Value& string);

// Writes a value as JSON text without recursion (rapidjson's own Accept recurses once per level).
void writeJson(const rapidjson::Value& value, rapidjson::Writer<rapidjson::StringBuffer>& writer);

}  // namespace diskferry
