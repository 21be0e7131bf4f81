#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace diskferry {

// Takes a chunked body apart as its bytes arrive: size lines, data, the closing empty chunk and
// its trailer lines. Every byte it takes counts, size lines and line ends included.
class ChunkedDecoder {
 public:
  // Takes bytes from data (at most size), appends the chunks' data to out (or drops it when out is
  // null) and returns how many it took; it takes nothing beyond the body's end. When out would grow
  // beyond outLimit, it stops at the first byte of data that does not fit: full() from then on.
  std::size_t feed(const char* data, std::size_t size, std::string* out, std::size_t outLimit = SIZE_MAX);
  bool done() const { return m_state == State::Done; }
  bool failed() const { return m_state == State::Failed; }
  bool full() const { return m_state == State::Full; }

 private:
  enum class State { SizeLine, Data, DataEnd, Trailer, Done, Failed, Full };
  // A line of a chunked body longer than this is not one.
  static constexpr std::size_t kMaxLine = 8 * 1024;

  void lineComplete();

  State m_state = State::SizeLine;
  std::string m_line;
  std::uint64_t m_left = 0;
};

}  // namespace diskferry
