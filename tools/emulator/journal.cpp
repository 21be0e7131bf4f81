/*
 * Keeps one append-mode stream open for the journal's lifetime and flushes after each record; with
 * an empty path record does nothing.
 */
#include "journal.h"

#include <stdexcept>

namespace diskferry::emulator {

Journal::Journal(const std::filesystem::path& file) {
  if (file.empty()) return;
  m_file.reset(std::fopen(file.c_str(), "ab"));
  if (!m_file) throw std::runtime_error("Cannot open the journal " + file.string());
}

void Journal::record(std::string_view rawHeader) {
  if (!m_file) return;
  std::fwrite(rawHeader.data(), 1, rawHeader.size(), m_file.get());
  std::fflush(m_file.get());
}

}  // namespace diskferry::emulator
