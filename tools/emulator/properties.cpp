/*
 * Keeps each resource's properties in a sorted map in memory and, when given a file, logs every
 * change to it as one JSON line. The constructor replays the log into the map, rewrites it with
 * one line per resource and only then opens it for appending. After that merge and forget change
 * the map first and append the matching line, while lookups read the map alone. Values are held as
 * compact JSON text, so they go back out without being parsed again.
 */
#include "properties.h"

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <fstream>
#include <stdexcept>

namespace diskferry::emulator {

namespace {

using JsonWriter = rapidjson::Writer<rapidjson::StringBuffer>;
// Iterative parsing keeps deeply nested input from using up the call stack, and the encoding check
// turns invalid UTF-8 into a parse error.
constexpr auto kParseFlags = rapidjson::kParseIterativeFlag | rapidjson::kParseValidateEncodingFlag;

// The writer adds no line breaks and escapes control characters, so the result fits in a line of
// the log and no zero byte can cut the returned C string short.
std::string valueText(const rapidjson::Value& value) {
  rapidjson::StringBuffer text;
  JsonWriter json(text);
  value.Accept(json);
  return text.GetString();
}

std::string forgetLine(const std::string& path) {
  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  json.Key("forget");
  json.String(path.data(), static_cast<rapidjson::SizeType>(path.size()));
  json.EndObject();
  return text.GetString();
}

// RawValue copies `set` in unchecked, so it must already be valid JSON without line breaks, as
// textOf builds it.
std::string setLine(const std::string& path, const std::string& set) {
  rapidjson::StringBuffer text;
  JsonWriter json(text);
  json.StartObject();
  json.Key("path");
  json.String(path.data(), static_cast<rapidjson::SizeType>(path.size()));
  json.Key("custom_properties");
  json.RawValue(set.data(), set.size(), rapidjson::kObjectType);
  json.EndObject();
  return text.GetString();
}

// The character after the prefix decides: "disk:/A" covers itself and "disk:/A/B" but not
// "disk:/AB". A folder that already ends in "/" needs no further separator.
bool isBelow(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder)) return false;
  return path.size() == folder.size() || folder.ends_with('/') || path[folder.size()] == '/';
}

}  // namespace

Properties::Properties(const std::filesystem::path& file) {
  if (file.empty()) return;
  {
    // A line that does not read (the last one, cut by an abrupt end) is passed over.
    std::ifstream in(file);
    std::string line;
    // Lines are applied in file order, which matters because a path may be set, forgotten and set
    // again. If the file can't be opened for reading, the loop doesn't run and the map starts
    // empty.
    while (std::getline(in, line)) {
      rapidjson::Document entry;
      entry.Parse<kParseFlags>(line.data(), line.size());
      if (entry.HasParseError() || !entry.IsObject()) continue;
      if (const auto forgotten = entry.FindMember("forget");
          forgotten != entry.MemberEnd() && forgotten->value.IsString()) {
        const std::string path(forgotten->value.GetString(), forgotten->value.GetStringLength());
        std::erase_if(m_sets, [&](const auto& item) { return isBelow(item.first, path); });
        continue;
      }
      const auto path = entry.FindMember("path");
      const auto set = entry.FindMember("custom_properties");
      if (path == entry.MemberEnd() || !path->value.IsString() || set == entry.MemberEnd() || !set->value.IsObject())
        continue;
      Set values;
      for (const auto& m : set->value.GetObject())
        values[std::string(m.name.GetString(), m.name.GetStringLength())] = valueText(m.value);
      const std::string key(path->value.GetString(), path->value.GetStringLength());
      // An empty set is a real entry in the log: merge writes one when the last property goes, and
      // it must undo the earlier lines for that path.
      if (values.empty())
        m_sets.erase(key);
      else
        m_sets[key] = std::move(values);
    }
  }

  // Written anew in short, beside the old file and renamed over it, so that an abrupt end keeps one of the two.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    for (const auto& [path, set] : m_sets) out << setLine(path, textOf(set)) << '\n';
    // Checked before the rename, so a failed write throws while the old file is still in place.
    if (!out.flush()) throw std::runtime_error("Cannot write " + temporary.string());
  }
  std::filesystem::rename(temporary, file);
  // Opened only after the rename; a handle taken earlier would go on writing to the replaced file.
  m_file.reset(std::fopen(file.c_str(), "ab"));
  if (!m_file) throw std::runtime_error("Cannot open " + file.string());
}

std::optional<std::string> Properties::of(const RemotePath& path) const {
  const auto it = m_sets.find(path.text());
  if (it == m_sets.end()) return std::nullopt;
  return textOf(it->second);
}

// Merging is one level deep: with {"a":1,"b":2} set, a patch of {"a":null,"b":{"c":3}} leaves
// {"b":{"c":3}}. A nested object replaces the old value whole.
Properties::Merged Properties::merge(const RemotePath& path, std::string_view patch) {
  rapidjson::Document body;
  body.Parse<kParseFlags>(patch.data(), patch.size());
  if (body.HasParseError() || !body.IsObject()) return {std::nullopt, "The body is not a JSON object."};
  const auto update = body.FindMember("custom_properties");
  if (update == body.MemberEnd()) return {std::nullopt, "This field is required."};
  if (!update->value.IsObject()) return {std::nullopt, "Must be an object."};

  const std::string key = path.text();
  Set set;
  if (const auto it = m_sets.find(key); it != m_sets.end()) set = it->second;
  for (const auto& m : update->value.GetObject()) {
    std::string name(m.name.GetString(), m.name.GetStringLength());
    if (m.value.IsNull())
      set.erase(name);
    else
      set[std::move(name)] = valueText(m.value);
  }

  // Taken before the set is moved into the map, since both the log line and the answer need it.
  std::string text = textOf(set);
  if (set.empty())
    m_sets.erase(key);
  else
    m_sets[key] = std::move(set);
  // Logs the whole resulting set, not the patch, so replaying a line never depends on the ones
  // before it.
  append(setLine(key, text));
  return {text, {}};
}

void Properties::forget(const RemotePath& path) {
  const std::string key = path.text();
  const std::string folder = path.isRoot() ? key : key + "/";
  // Nothing to write when nothing is set there: the common case of an upload costs no line.
  bool any = m_sets.erase(key) > 0;
  // The search starts at "disk:/A/" and not at "disk:/A", because names such as "disk:/A-b" sort
  // between the two and would end the loop too early. From the slash on, everything below the
  // folder is contiguous.
  for (auto it = m_sets.lower_bound(folder); it != m_sets.end() && it->first.starts_with(folder);) {
    it = m_sets.erase(it);
    any = true;
  }
  if (any) append(forgetLine(key));
}

// Does nothing for a run without a file. Flushing after each line hands it to the system at once
// instead of leaving it in the stdio buffer.
void Properties::append(const std::string& line) {
  if (!m_file) return;
  std::fwrite(line.data(), 1, line.size(), m_file.get());
  std::fputc('\n', m_file.get());
  std::fflush(m_file.get());
}

// Only the names are quoted and escaped here; the values are JSON text already. A length above 1
// means a member follows the opening brace, so a comma is due.
std::string Properties::textOf(const Set& set) {
  std::string text = "{";
  for (const auto& [name, value] : set) {
    if (text.size() > 1) text += ',';
    rapidjson::StringBuffer quoted;
    JsonWriter json(quoted);
    json.String(name.data(), static_cast<rapidjson::SizeType>(name.size()));
    text += quoted.GetString();
    text += ':';
    text += value;
  }
  return text + "}";
}

}  // namespace diskferry::emulator
