/*
 * Decodes a chunked body as a state machine that keeps its place between calls, so a size line or
 * a chunk may be split anywhere across reads. feed() copies chunk data straight to out and gathers
 * other bytes in m_line up to the line feed, when lineComplete() picks the next state. Done,
 * Failed and Full are final.
 */
#include "http/chunked_decoder.h"

#include <algorithm>
#include <cctype>

namespace diskferry {

std::size_t ChunkedDecoder::feed(const char* data, std::size_t size, std::string* out, std::size_t outLimit) {
  std::size_t taken = 0;
  while (taken < size && m_state != State::Done && m_state != State::Failed && m_state != State::Full) {
    if (m_state == State::Data) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, size - taken));
      // With outLimit 10, out holding 8 and 5 bytes at hand, 2 are taken and the state turns Full;
      // data that fits exactly does not turn it.
      if (out && n > outLimit - std::min(outLimit, out->size())) {
        n = outLimit - std::min(outLimit, out->size());
        m_state = State::Full;
      }
      if (out) out->append(data + taken, n);
      taken += n;
      m_left -= n;
      if (m_state == State::Data && m_left == 0) m_state = State::DataEnd;
      continue;
    }
    const char c = data[taken++];
    if (c != '\n') {
      if (m_line.size() >= kMaxLine) m_state = State::Failed;
      m_line.push_back(c);
      continue;
    }
    if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
    lineComplete();
    m_line.clear();
  }
  return taken;
}

void ChunkedDecoder::lineComplete() {
  switch (m_state) {
    case State::SizeLine: {
      // Extensions are cut off: "1a;x=1" gives 26. Fifteen hex digits are at most 60 bits, so
      // stoull cannot overflow.
      const std::string digits = m_line.substr(0, m_line.find_first_of("; \t"));
      if (digits.empty() || digits.size() > 15 ||
          !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isxdigit(c); })) {
        m_state = State::Failed;
        return;
      }
      m_left = std::stoull(digits, nullptr, 16);
      m_state = m_left == 0 ? State::Trailer : State::Data;
      return;
    }
    case State::DataEnd:
      m_state = m_line.empty() ? State::SizeLine : State::Failed;
      return;
    case State::Trailer:
      if (m_line.empty()) m_state = State::Done;
      return;
    default:
      return;
  }
}

}  // namespace diskferry
