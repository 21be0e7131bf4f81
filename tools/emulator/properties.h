#pragma once

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "storage.h"

namespace diskferry::emulator {

// The resources' custom_properties, kept beside the disk rather than in the user's files: a file of
// JSON lines, each setting one resource's whole set or forgetting a path and everything below it,
// read back at start-up (the last line for a path wins) and then written anew in short.
class Properties {
 public:
  // An empty path keeps them for this run only. Throws std::runtime_error when the file cannot be used.
  explicit Properties(const std::filesystem::path& file);

  // The set of a resource as a JSON object text, members sorted by name; empty when none is set.
  std::optional<std::string> of(const RemotePath& path) const;
  // Merges a JSON object into a resource's set: a member whose value is null is removed, any other
  // replaces or adds one. Returns the merged set's text, or what was wrong with `patch` (nothing is kept).
  struct Merged {
    std::optional<std::string> text;  // the merged set, "{}" when it is now empty
    std::string problem;
  };
  Merged merge(const RemotePath& path, std::string_view patch);
  // A new resource at `path`: nothing set there or below it carries over.
  void forget(const RemotePath& path);

 private:
  using Set = std::map<std::string, std::string>;  // member name -> its JSON value as text
  void append(const std::string& line);
  static std::string textOf(const Set& set);

  std::map<std::string, Set> m_sets;  // by the resource's path text, "disk:/A/B"
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> m_file;
};

}  // namespace diskferry::emulator
