#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

namespace diskferry::emulator {

// Appends each request's line and header lines exactly as they came, then a blank line (the header
// block as received already ends with one). Written at once, so a test reads it as soon as it has
// its answer.
class Journal {
 public:
  // An empty path keeps no journal. Throws std::runtime_error when the file cannot be opened.
  explicit Journal(const std::filesystem::path& file);

  void record(std::string_view rawHeader);

 private:
  struct Close {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::unique_ptr<std::FILE, Close> m_file;
};

}  // namespace diskferry::emulator
