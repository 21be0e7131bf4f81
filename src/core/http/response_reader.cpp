/*
 * Reads an HTTP answer as a state machine that moves from Head through Body to Done, or to Failed
 * from either. Received bytes enter through feed: head bytes are gathered into lines, the blank
 * line settles how the body is framed and whether it is kept, and body bytes are then counted, and
 * stored if kept, until that framing is met. endOfInput closes the cases where the connection ends
 * first. A failure does not throw; it is stored, and the caller has to ask for it after feeding.
 */
#include "http/response_reader.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <limits>

namespace diskferry {

namespace {

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string trim(const std::string& s) {
  const auto begin = s.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return s.substr(begin, s.find_last_not_of(" \t") - begin + 1);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The elements of a comma-separated field value, trimmed, empty ones included.
std::vector<std::string> listElements(const std::string& value) {
  std::vector<std::string> out;
  std::size_t from = 0;
  for (;;) {
    const auto comma = value.find(',', from);
    // The element is stored before the end is tested, so even an empty value yields one element,
    // and headEnded may call back() on the result.
    out.push_back(trim(value.substr(from, comma == std::string::npos ? std::string::npos : comma - from)));
    if (comma == std::string::npos) return out;
    from = comma + 1;
  }
}

// A decimal length that a 64-bit signed count can hold.
std::optional<std::uint64_t> decimalLength(const std::string& text) {
  // The largest signed 64-bit value has 19 digits, and any 19-digit number fits the unsigned type,
  // so stoull cannot overflow and the limit can be compared afterwards. The digit check also
  // refuses signs and inner blanks.
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), isDigit)) return std::nullopt;
  const std::uint64_t value = std::stoull(text);
  if (value > std::uint64_t(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
  return value;
}

// Uses the larger unit only when it divides evenly: 1048576 gives "1 MiB", 1536 gives "1536
// bytes".
std::string sizeText(std::uint64_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return std::to_string(bytes / (1024 * 1024)) + " MiB";
  if (bytes >= 1024 && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
  return std::to_string(bytes) + " bytes";
}

}  // namespace

ResponseReader::ResponseReader(AnswerBody answerBody) : m_answerBody(answerBody) {}

// The state is looked at once per call, so body bytes that arrived along with the end of the head
// stay with the caller, who feeds them again.
std::size_t ResponseReader::feed(const char* data, std::size_t size) {
  switch (m_state) {
    case State::Head:
      return feedHead(data, size);
    case State::Body:
      return feedBody(data, size);
    default:
      return 0;
  }
}

// A line may arrive in several pieces; m_line holds the unfinished part between calls.
std::size_t ResponseReader::feedHead(const char* data, std::size_t size) {
  std::size_t taken = 0;
  while (taken < size && m_state == State::Head) {
    const auto* lf = static_cast<const char*>(std::memchr(data + taken, '\n', size - taken));
    const std::size_t segment = lf ? std::size_t(lf - (data + taken)) + 1 : size - taken;
    // Tested before the segment is stored, so m_line cannot outgrow the limit even when no line
    // end ever comes.
    if (m_headBytes + segment > kMaxHead) {
      fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, "The answer's header is too large.");
      return taken;
    }
    m_headBytes += segment;
    m_line.append(data + taken, lf ? segment - 1 : segment);
    taken += segment;
    if (lf) {
      // The carriage return is removed once the line is whole, since it may have come in an
      // earlier call than its line feed. A bare line feed ends a line too.
      if (!m_line.empty() && m_line.back() == '\r') m_line.pop_back();
      lineComplete();
      m_line.clear();
    }
  }
  return taken;
}

void ResponseReader::lineComplete() {
  if (!m_statusSeen) {
    m_statusSeen = true;
    const std::string& s = m_line;
    // In "HTTP/1.1 200 OK" the blank stands at index 8, the code at 9 to 11 and another blank at
    // 12. The reason may be missing, so 12 characters are enough; the size test comes first to
    // keep the indexing in range.
    if (s.size() < 12 || s.compare(0, 5, "HTTP/") != 0 || s[8] != ' ' || !isDigit(s[9]) || !isDigit(s[10]) ||
        !isDigit(s[11]) || (s.size() > 12 && s[12] != ' ')) {
      fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, "Invalid status line: " + s);
      return;
    }
    m_head.statusLine = s;
    m_head.code = std::stoi(s.substr(9, 3));
    m_head.http10 = s.compare(0, 8, "HTTP/1.0") == 0;
    return;
  }
  if (m_line.empty()) {
    headEnded();
    return;
  }
  headerLine(m_line);
}

// Lengths, encodings and cookies collect over repeated fields, while for a repeated Content-Type,
// Retry-After or Location the last one stands.
void ResponseReader::headerLine(const std::string& line) {
  const auto colon = line.find(':');
  if (colon == std::string::npos) return;  // not a header line; passed over as it always was
  const std::string name = lower(trim(line.substr(0, colon)));
  std::string value = trim(line.substr(colon + 1));
  if (name == "content-length") {
    // Kept as text until the head ends, because a chunked answer ignores it, even if it is
    // malformed.
    m_contentLengths.push_back(std::move(value));
  } else if (name == "transfer-encoding") {
    m_transferEncodings.push_back(lower(value));
  } else if (name == "connection") {
    for (const std::string& option : listElements(lower(value))) {
      if (option == "close") m_head.connectionClose = true;
      if (option == "keep-alive") m_head.keepAlive = true;
    }
  } else if (name == "content-type") {
    m_head.contentType = std::move(value);
  } else if (name == "set-cookie") {
    m_head.cookies.push_back(std::move(value));
  } else if (name == "retry-after") {
    m_head.retryAfter = std::move(value);
  } else if (name == "location") {
    m_head.location = std::move(value);
  }
}

void ResponseReader::headEnded() {
  if (m_head.code / 100 == 1 && m_head.code != 101) {
    // An interim answer; the real one follows. Its bytes still count towards the head's size.
    m_head = Head{};
    // Left in place, an interim answer's framing fields would be mixed with those of the final
    // one.
    m_contentLengths.clear();
    m_transferEncodings.clear();
    m_statusSeen = false;
    return;
  }
  m_headDone = true;

  // Transfer-Encoding is one list over all its fields; the body is chunked when chunked comes last.
  if (!m_transferEncodings.empty()) {
    // Fields "gzip" and "chunked" join to "gzip,chunked", whose last element makes the body
    // chunked.
    std::string joined;
    for (const std::string& field : m_transferEncodings) joined += (joined.empty() ? "" : ",") + field;
    m_head.chunked = listElements(joined).back() == "chunked";
  }
  // Content-Length frames the body only without chunked. A list of equal values is one value; values
  // that differ, or one that is no length, leave no telling where the body ends: the answer cannot
  // be read, and nothing after it on the connection either.
  if (!m_head.chunked && !m_contentLengths.empty()) {
    std::optional<std::uint64_t> length;
    for (const std::string& field : m_contentLengths) {
      for (const std::string& element : listElements(field)) {
        const auto value = decimalLength(element);
        if (!value) {
          fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, "The answer's Content-Length is not a length.");
          return;
        }
        // "5, 5" is read as 5, while "5, 6" fails.
        if (length && *length != *value) {
          fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Head, "The answer gives conflicting Content-Length values.");
          return;
        }
        length = value;
      }
    }
    m_head.contentLength = length;
  }

  // The order decides: a 204 or 304 has no body even if its head announces one, and 101 is the
  // only 1xx code that gets this far. An encoding not ending in chunked falls through to the
  // length, or to the close of the connection.
  const int code = m_head.code;
  if (code / 100 == 1 || code == 204 || code == 304 || (m_head.contentLength == 0u && !m_head.chunked))
    m_framing = Framing::None;
  else if (m_head.chunked)
    m_framing = Framing::Chunked;
  else if (m_head.contentLength)
    m_framing = Framing::Sized;
  else
    m_framing = Framing::UntilClose;

  m_keep = m_answerBody.keep && (code / 100 == 2 || m_answerBody.anyStatus);
  // An announced length over the limit fails before any body byte is taken; one exactly at the
  // limit passes.
  if (m_keep && m_framing == Framing::Sized && *m_head.contentLength > m_answerBody.keepAtMost) {
    tooLarge();
    return;
  }
  // A kept body of announced length is held in one piece of its size, not grown to twice it.
  if (m_keep && m_framing == Framing::Sized) m_body.reserve(std::size_t(*m_head.contentLength));
  // An answer without a body is complete at once, since feed would never be called on to finish
  // it.
  m_state = m_framing == Framing::None ? State::Done : State::Body;
}

std::size_t ResponseReader::feedBody(const char* data, std::size_t size) {
  std::size_t taken = 0;
  switch (m_framing) {
    case Framing::Sized: {
      // With a length of 10, 7 bytes taken and 5 offered, this takes 3 and leaves 2 to the caller.
      taken = std::size_t(std::min<std::uint64_t>(size, *m_head.contentLength - m_bodyTaken));
      if (m_keep) m_body.append(data, taken);
      m_bodyTaken += taken;
      if (m_bodyTaken == *m_head.contentLength) m_state = State::Done;
      return taken;
    }
    case Framing::Chunked:
      // The decoder gets no buffer when the body is dropped. The limit is 64 bits wide and is
      // capped to what size_t can hold.
      taken = m_chunks.feed(data, size, m_keep ? &m_body : nullptr,
                            std::size_t(std::min<std::uint64_t>(m_answerBody.keepAtMost, SIZE_MAX)));
      m_bodyTaken += taken;
      if (m_chunks.failed())
        fail(CURLE_WEIRD_SERVER_REPLY, TransferStage::Body, "Invalid chunk in the answer's body.");
      else if (m_chunks.full())
        tooLarge();
      else if (m_chunks.done())
        m_state = State::Done;
      return taken;
    case Framing::UntilClose:
      // No length was announced, so the limit is tested on each piece before it is stored. This
      // framing reaches Done only through endOfInput.
      if (m_keep && m_body.size() + size > m_answerBody.keepAtMost) {
        tooLarge();
        return 0;
      }
      if (m_keep) m_body.append(data, size);
      m_bodyTaken += size;
      return size;
    case Framing::None:
      break;
  }
  return 0;
}

void ResponseReader::endOfInput(bool stopped) {
  switch (m_state) {
    case State::Head:
      fail(stopped ? CURLE_ABORTED_BY_CALLBACK : CURLE_GOT_NOTHING, TransferStage::Head, {});
      return;
    case State::Body:
      // A chunked body cut short: there is no telling how much is missing. One of announced length
      // that the service's close cut short is as broken; cut by the user's Stop, what arrived is taken
      // as it stands.
      if (m_framing == Framing::Chunked || (m_framing == Framing::Sized && !stopped)) {
        fail(stopped ? CURLE_ABORTED_BY_CALLBACK : CURLE_PARTIAL_FILE, TransferStage::Body, {});
        return;
      }
      // A sized body gets here only after a Stop. Marking it keeps reusable from offering a
      // connection on which the rest of the body is still due.
      m_cutShort = m_framing == Framing::Sized;
      m_state = State::Done;
      return;
    default:
      return;
  }
}

// An HTTP/1.0 connection closes after the answer unless keep-alive was given; a body that ran
// until the close leaves no connection to reuse.
bool ResponseReader::reusable() const {
  return m_state == State::Done && m_framing != Framing::UntilClose && !m_cutShort && !m_head.connectionClose &&
         !(m_head.http10 && !m_head.keepAlive);
}

// Drops the partial body but leaves m_head, so the status and fields read so far can still be
// asked for.
void ResponseReader::fail(CURLcode code, TransferStage stage, std::string detail) {
  m_state = State::Failed;
  m_failure = TransportFailure{code, stage, 0, std::move(detail), {}};
  m_body.clear();
}

// Also called from headEnded, so a failure of stage Body can arise before any body byte has been
// fed.
void ResponseReader::tooLarge() {
  fail(CURLE_FILESIZE_EXCEEDED, TransferStage::Body,
       "The answer's body is larger than the " + sizeText(m_answerBody.keepAtMost) + " this request takes.");
}

}  // namespace diskferry
