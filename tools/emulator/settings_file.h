#pragma once

#include <filesystem>
#include <string>

namespace diskferry::emulator {

struct ProgramSettings {
  std::string apiBase;
  std::string clientId;
  std::string clientSecret;
  std::string redirectUri;
  std::filesystem::path caFile;
};

// Writes the program's INI settings file pointing at this emulator. Throws std::runtime_error.
void writeSettingsFile(const std::filesystem::path& file, const ProgramSettings& settings);

}  // namespace diskferry::emulator
