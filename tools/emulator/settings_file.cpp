#include "settings_file.h"

#include <sys/stat.h>

#include <fstream>
#include <stdexcept>

namespace diskferry::emulator {

namespace {

// The program reads the file with QSettings' INI format, which takes ";" and "#" as a comment, "," as
// a list separator, "\" as an escape and a leading "@" as a type mark. A value holding none of them
// is written as it stands; any other is quoted and escaped.
std::string iniValue(const std::string& value) {
  const bool plain = value.find_first_of(";#,\\\"") == std::string::npos && !value.starts_with('@') &&
                     !value.starts_with(' ') && !value.ends_with(' ') &&
                     value.find_first_of("\r\n\t") == std::string::npos;
  if (plain) return value;
  std::string quoted = "\"";
  if (value.starts_with('@')) quoted += '@';
  for (const char c : value) {
    switch (c) {
      case '"':
        quoted += "\\\"";
        break;
      case '\\':
        quoted += "\\\\";
        break;
      case '\n':
        quoted += "\\n";
        break;
      case '\r':
        quoted += "\\r";
        break;
      case '\t':
        quoted += "\\t";
        break;
      default:
        quoted += c;
    }
  }
  return quoted + "\"";
}

}  // namespace

void writeSettingsFile(const std::filesystem::path& file, const ProgramSettings& s) {
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path());
  // The client secret is in it: readable by its owner only.
  const std::filesystem::path temporary = file.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    ::chmod(temporary.c_str(), 0600);
    out << "; Written by diskferry-emulator: the program's settings for this emulator.\n"
        << "[disk]\n"
        << "api_base=" << iniValue(s.apiBase) << "\n\n"
        << "[oauth]\n"
        << "authorization_endpoint=" << iniValue(s.apiBase + "/authorize") << "\n"
        << "token_endpoint=" << iniValue(s.apiBase + "/token") << "\n"
        << "client_id=" << iniValue(s.clientId) << "\n"
        << "client_secret=" << iniValue(s.clientSecret) << "\n"
        << "redirect_uri=" << iniValue(s.redirectUri) << "\n\n"
        << "[tls]\n"
        << "ca_file=" << iniValue(std::filesystem::absolute(s.caFile).string()) << "\n";
    if (!out.flush()) throw std::runtime_error("Cannot write the settings file " + file.string());
  }
  std::filesystem::rename(temporary, file);
}

}  // namespace diskferry::emulator
