/*
 * Reads JSON text into a rapidjson document under a nesting limit and writes a value back as text,
 * neither way recursing per level. Both parseBoundedJson overloads run a reader inside Populate,
 * and its events pass through DepthLimit into the document. One takes UTF-8 bytes and the other a
 * QString's UTF-16 units, but the strings stored are UTF-8 in both cases, which is what writeJson
 * and jsonText rely on.
 */
#include "http/bounded_json.h"

#include <rapidjson/encodedstream.h>
#include <rapidjson/memorystream.h>
#include <rapidjson/reader.h>

#include <QStringDecoder>
#include <vector>

namespace diskferry {

namespace {

// Passes the reader's events on to the document and stops the reading at the first object or array
// that would open one level too many.
class DepthLimit {
 public:
  explicit DepthLimit(rapidjson::Document& doc) : m_doc(doc) {}

  bool Null() { return m_doc.Null(); }
  bool Bool(bool b) { return m_doc.Bool(b); }
  bool Int(int i) { return m_doc.Int(i); }
  bool Uint(unsigned u) { return m_doc.Uint(u); }
  bool Int64(std::int64_t i) { return m_doc.Int64(i); }
  bool Uint64(std::uint64_t u) { return m_doc.Uint64(u); }
  bool Double(double d) { return m_doc.Double(d); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool copy) {
    return m_doc.RawNumber(text, length, copy);
  }
  bool String(const char* text, rapidjson::SizeType length, bool copy) { return m_doc.String(text, length, copy); }
  bool Key(const char* text, rapidjson::SizeType length, bool copy) { return m_doc.Key(text, length, copy); }
  bool StartObject() { return open() && m_doc.StartObject(); }
  bool EndObject(rapidjson::SizeType members) {
    --m_depth;
    return m_doc.EndObject(members);
  }
  bool StartArray() { return open() && m_doc.StartArray(); }
  bool EndArray(rapidjson::SizeType elements) {
    --m_depth;
    return m_doc.EndArray(elements);
  }

 private:
  // Counts the containers open at once, not all those met: "[[],[]]" goes 1, 2, 1, 2, 1, 0 and so
  // needs a limit of 2. Returning false makes the reader end with an error, before the document
  // sees the container.
  bool open() { return ++m_depth <= kMaxJsonDepth; }

  rapidjson::Document& m_doc;
  unsigned m_depth = 0;
};

// Iterative parsing keeps the reader's state on its own heap stack, so deep input can't exhaust
// the call stack. Encoding validation makes malformed text, such as a lone surrogate, a parse
// error.
constexpr unsigned kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// A text's UTF-16 code units as rapidjson reads a stream, '\0' past the end as a memory stream gives.
class Utf16Input {
 public:
  using Ch = char16_t;
  Utf16Input(const char16_t* data, std::size_t size) : m_data(data), m_size(size) {}
  Ch Peek() const { return m_pos < m_size ? m_data[m_pos] : 0; }
  Ch Take() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  std::size_t Tell() const { return m_pos; }
  // Never written to: the reader only reads.
  Ch* PutBegin() { return nullptr; }
  void Put(Ch) {}
  void Flush() {}
  std::size_t PutEnd(Ch*) { return 0; }

 private:
  const char16_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

}  // namespace

bool parseBoundedJson(const char* data, std::size_t size, rapidjson::Document& doc) {
  bool parsed = false;
  const auto read = [&](rapidjson::Document& handlerDoc) {
    rapidjson::MemoryStream bytes(data, size);
    // The encoded stream skips a leading UTF-8 byte order mark, which the reader itself would take
    // for a bad value.
    rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> input(bytes);
    DepthLimit handler(handlerDoc);
    rapidjson::Reader reader;
    parsed = !reader.Parse<kParseFlags>(input, handler).IsError();
    return parsed;
  };
  // Populate returns the document and not the outcome, hence the captured flag. It takes over the
  // new value only when read returns true; after a failure doc keeps the value it had.
  doc.Populate(read);
  return parsed;
}

bool parseBoundedJson(const QString& text, rapidjson::Document& doc) {
  bool parsed = false;
  const auto read = [&](rapidjson::Document& handlerDoc) {
    Utf16Input input(reinterpret_cast<const char16_t*>(text.utf16()), std::size_t(text.size()));
    DepthLimit handler(handlerDoc);
    rapidjson::GenericReader<rapidjson::UTF16<char16_t>, rapidjson::UTF8<>> reader;
    parsed = !reader.Parse<kParseFlags>(input, handler).IsError();
    return parsed;
  };
  doc.Populate(read);
  return parsed;
}

void writeJson(const rapidjson::Value& value, rapidjson::Writer<rapidjson::StringBuffer>& writer) {
  // Each open object or array and the index of its next member or element.
  struct Open {
    const rapidjson::Value* container;
    rapidjson::SizeType next;
  };
  // This stack stands in for recursion. For {"a":[1]} it holds the object, then the array too; 1
  // is written, and each container is closed once next reaches its size.
  std::vector<Open> open;
  const rapidjson::Value* pending = &value;
  for (;;) {
    if (pending) {
      const rapidjson::Value& v = *pending;
      pending = nullptr;
      if (v.IsObject()) {
        writer.StartObject();
        open.push_back({&v, 0});
      } else if (v.IsArray()) {
        writer.StartArray();
        open.push_back({&v, 0});
      } else if (v.IsString()) {
        writer.String(v.GetString(), v.GetStringLength());
      } else if (v.IsNull()) {
        writer.Null();
      } else if (v.IsBool()) {
        writer.Bool(v.GetBool());
      } else if (v.IsDouble()) {
        writer.Double(v.GetDouble());
      } else if (v.IsInt()) {
        // The narrowest type that fits is tried first: 3000000000 is no int and goes out as Uint,
        // -3000000000 as Int64. Only values above the Int64 range reach the last branch.
        writer.Int(v.GetInt());
      } else if (v.IsUint()) {
        writer.Uint(v.GetUint());
      } else if (v.IsInt64()) {
        writer.Int64(v.GetInt64());
      } else {
        writer.Uint64(v.GetUint64());
      }
    }
    if (open.empty()) return;
    // Taken after the push above, which may move the vector's elements; no push happens while this
    // reference is in use.
    Open& top = open.back();
    if (top.container->IsObject()) {
      if (top.next == top.container->MemberCount()) {
        writer.EndObject(top.next);
        open.pop_back();
        continue;
      }
      const auto& member = top.container->MemberBegin()[top.next++];
      writer.Key(member.name.GetString(), member.name.GetStringLength());
      pending = &member.value;
    } else {
      if (top.next == top.container->Size()) {
        writer.EndArray(top.next);
        open.pop_back();
        continue;
      }
      pending = &(*top.container)[top.next++];
    }
  }
}

QString jsonText(const rapidjson::Value& string) {
  // The value must be a string. ConvertInitialBom keeps a leading U+FEFF as part of the text,
  // where the decoder would drop it by default.
  QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
  return decoder.decode(QByteArrayView(string.GetString(), qsizetype(string.GetStringLength())));
}

}  // namespace diskferry
