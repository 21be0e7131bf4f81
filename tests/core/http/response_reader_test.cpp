/*
 * Checks how an HTTP answer is read from bytes that arrive in pieces of any size. A table pairs
 * raw answers with a one-line outcome, and each row is read twice, all at once and byte by byte,
 * to show that the split does not matter. Bytes go in through feed, which says how many it took,
 * and the caller must offer the rest again; endOfInput then tells the reader that the connection
 * has closed. The remaining tests call feed directly, to check what a single call takes and what
 * is held of the body.
 */
#include "http/response_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace diskferry {
namespace {

// Feeds bytes in pieces of the given size (0: all at once) as the client does, then ends the input
// when the connection is to close. Returns how many bytes were taken.
std::size_t feedAll(ResponseReader& reader, const std::string& bytes, std::size_t piece, bool closeAtEnd) {
  // Even with all bytes on offer several calls are needed, since the call that ends the head
  // leaves the body. For the 43 bytes of a 38-byte head and "hello", the first call takes 38 and
  // the second 5.
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const std::size_t offered = piece == 0 ? bytes.size() - pos : std::min(piece, bytes.size() - pos);
    const std::size_t taken = reader.feed(bytes.data() + pos, offered);
    EXPECT_LE(taken, offered);
    // Zero means that the reader wants nothing more, as when bytes follow a finished body. Without
    // this break the loop would offer the same bytes forever.
    if (taken == 0) break;
    pos += taken;
  }
  // This also runs after a failure, as in the row whose body until close passes its limit. That
  // row expects the limit's failure text, so the end of input must not replace an earlier failure.
  if (closeAtEnd) reader.endOfInput(false);
  return pos;
}

const char* framingName(ResponseReader::Framing framing) {
  switch (framing) {
    case ResponseReader::Framing::None:
      return "none";
    case ResponseReader::Framing::Sized:
      return "sized";
    case ResponseReader::Framing::Chunked:
      return "chunked";
    case ResponseReader::Framing::UntilClose:
      return "until close";
  }
  // The switch has no default, so a compiler can warn when a new framing lacks its case. This line
  // is reached only by a value outside the cases above.
  return "?";
}

// The whole outcome of reading as one line, so that two ways of feeding can be compared.
std::string outcome(const ResponseReader& reader, std::size_t taken) {
  // Failure comes first, as a failed reader has no outcome to describe. The text leaves out the
  // count of bytes taken, so the two ways of feeding need not fail at the same byte.
  if (reader.failed()) return "failed: " + failureText(reader.failure());
  if (!reader.complete()) return "incomplete after " + std::to_string(taken);
  std::string text = std::to_string(reader.head().code) + " " + framingName(reader.framing()) + " [" + reader.body() +
                     "] " + (reader.reusable() ? "kept" : "closed") + " taken " + std::to_string(taken);
  // Added one by one in stored order, so a lost, swapped or extra cookie changes the text. The row
  // with interim answers relies on this: early=1 from the 100 answer must not appear.
  for (const std::string& cookie : reader.head().cookies) text += " cookie " + cookie;
  return text;
}

std::string headOf(std::size_t bytes) {
  // The result is exactly the size asked for, final blank line included, provided that is at least
  // 19: 17 bytes of status line and 2 for the blank line. For 204800 the loop adds 3199 lines of
  // 64 bytes and one of 45, reaching 204798 before the last 2.
  std::string head = "HTTP/1.1 200 OK\r\n";
  while (head.size() + 2 < bytes) {
    const std::size_t line = std::min<std::size_t>(64, bytes - 2 - head.size());
    // Both forms come to line bytes with their line end. A rest of 3 has no room for "X:" and
    // CRLF, so it becomes a single x, a line without colon that the reader passes over.
    head += line < 4 ? std::string(line - 2, 'x') + "\r\n" : "X:" + std::string(line - 4, 'y') + "\r\n";
  }
  return head + "\r\n";
}

std::string repeated(const std::string& text, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += text;
  return out;
}

struct ReaderCase {
  const char* name;
  std::string bytes;
  // Needed for answers framed until close, which are complete only once the input ends. With a
  // sized or chunked body still open, the same end is a failure.
  bool closeAtEnd;
  // Written as {} it sets no limit that these rows reach: the body of a 200 is kept, that of a 404
  // is not.
  AnswerBody answerBody;
  std::string expected;  // taken counts the bytes the reader took out of all it was given
};

TEST(ResponseReader, OutcomeOfEachAnswerShape) {
  // The limit covers the head with its blank line, and interim heads count towards the same total.
  // One "100 Continue" answer is 25 bytes, so kMax / 25 + 1 of them always come to more than kMax.
  const std::size_t kMax = ResponseReader::kMaxHead;
  // 38 bytes of head and 5 of body, hence "taken 43" in the rows that use it alone. Behind the
  // interim answers of 46 and 28 bytes it gives 117.
  const std::string sized = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  // A limit fails only an answer that was not refused: a 200 with 5 bytes against upTo(4) fails,
  // while a 500 with 10 bytes against the same limit loses its body but is read to its end, so the
  // connection is kept. The length 9223372036854775808 is 2 to the 63rd, one more than a signed
  // 64-bit count can hold.
  const ReaderCase cases[] = {
      // Framing and the connection's reuse.
      {"sized body", sized, false, {}, "200 sized [hello] kept taken 43"},
      {"bytes after the body are not taken", sized + "HTTP/1.1", false, {}, "200 sized [hello] kept taken 43"},
      {"chunked body, size lines and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;x=1\r\nhello\r\n0\r\nT: 1\r\n\r\n",
       false,
       {},
       "200 chunked [hello] kept taken 72"},
      {"chunked wins over Content-Length",
       "HTTP/1.1 200 OK\r\nContent-Length: 100\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\n\r\n",
       false,
       {},
       "200 chunked [ok] kept taken 80"},
      {"chunked only when it comes last",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked, gzip\r\n\r\nxyz",
       true,
       {},
       "200 until close [xyz] closed taken 56"},
      {"the Transfer-Encoding list spans its fields",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       false,
       {},
       "200 chunked [] kept taken 77"},
      {"until close", "HTTP/1.1 200 OK\r\n\r\nabc", true, {}, "200 until close [abc] closed taken 22"},
      {"sized body cut short by the service fails",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel",
       true,
       {},
       "failed: Connection Closed Gracefully."},
      {"Connection: close",
       "HTTP/1.1 200 OK\r\nConnection: Keep-Alive, close\r\nContent-Length: 0\r\n\r\n",
       false,
       {},
       "200 none [] closed taken 69"},
      {"HTTP/1.0 closes", "HTTP/1.0 200 OK\r\nContent-Length: 0\r\n\r\n", false, {}, "200 none [] closed taken 38"},
      {"HTTP/1.0 with keep-alive stays",
       "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       false,
       {},
       "200 none [] kept taken 62"},
      {"204 has no body",
       "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n",
       false,
       {},
       "204 none [] kept taken 46"},
      {"304 has no body", "HTTP/1.1 304 Not Modified\r\n\r\n", false, {}, "304 none [] kept taken 29"},
      {"status line without reason",
       "HTTP/1.1 200\r\nContent-Length: 0\r\n\r\n",
       false,
       {},
       "200 none [] kept taken 35"},
      {"interim answers are passed over",
       "HTTP/1.1 100 Continue\r\nSet-Cookie: early=1\r\n\r\nHTTP/1.1 103 Early Hints\r\n\r\n" + sized,
       false,
       {},
       "200 sized [hello] kept taken 117"},
      {"101 ends at its head", "HTTP/1.1 101 Switching Protocols\r\n\r\nrest", false, {}, "101 none [] kept taken 36"},
      {"line ends without CR", "HTTP/1.1 200 OK\nContent-Length: 2\n\nok", false, {}, "200 sized [ok] kept taken 37"},
      {"a line without colon is passed over",
       "HTTP/1.1 200 OK\r\nnonsense\r\nContent-Length: 2\r\n\r\nok",
       false,
       {},
       "200 sized [ok] kept taken 50"},
      {"cookies in order",
       "HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nset-cookie:  b=2 \r\nContent-Length: 0\r\n\r\n",
       false,
       {},
       "200 none [] kept taken 74 cookie a=1 cookie b=2"},
      {"equal Content-Length values are one",
       "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nContent-Length: 2, 2\r\n\r\nok",
       false,
       {},
       "200 sized [ok] kept taken 62"},
      {"a head of exactly the largest size",
       headOf(kMax) + "x",
       true,
       {},
       "200 until close [x] closed taken " + std::to_string(kMax + 1)},

      // What the caller keeps of the body.
      {"a refused answer's body is dropped",
       "HTTP/1.1 404 Not Found\r\nContent-Length: 5\r\n\r\nnope!",
       false,
       {},
       "404 sized [] kept taken 50"},
      {"a dropped body is read whole", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       false, AnswerBody::dropped(), "200 chunked [] kept taken 62"},
      {"a body of exactly the limit is kept", sized, false, AnswerBody::upTo(5), "200 sized [hello] kept taken 43"},
      {"a refused answer's body beyond the limit is dropped",
       "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 10\r\n\r\n0123456789", false, AnswerBody::upTo(4),
       "500 sized [] kept taken 68"},

      // Failures.
      {"announced body beyond the limit", sized, false, AnswerBody::upTo(4),
       "failed: The answer's body is larger than the 4 bytes this request takes."},
      {"chunked body beyond the limit",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n", false,
       AnswerBody::upTo(4), "failed: The answer's body is larger than the 4 bytes this request takes."},
      {"body until close beyond the limit", "HTTP/1.1 200 OK\r\n\r\n" + std::string(2048, 'z'), true,
       AnswerBody::upTo(1024), "failed: The answer's body is larger than the 1 KiB this request takes."},
      {"invalid status line", "HTTP/1.1 2OO OK\r\n\r\n", false, {}, "failed: Invalid status line: HTTP/1.1 2OO OK"},
      {"not an HTTP answer", "SSH-2.0-OpenSSH_9.2\r\n", false, {}, "failed: Invalid status line: SSH-2.0-OpenSSH_9.2"},
      {"oversized head", headOf(kMax + 1), false, {}, "failed: The answer's header is too large."},
      {"endless interim answers",
       repeated("HTTP/1.1 100 Continue\r\n\r\n", kMax / 25 + 1),
       false,
       {},
       "failed: The answer's header is too large."},
      {"conflicting Content-Length fields",
       "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello!",
       false,
       {},
       "failed: The answer gives conflicting Content-Length values."},
      {"conflicting values in one field",
       "HTTP/1.1 200 OK\r\nContent-Length: 5, 6\r\n\r\nhello!",
       false,
       {},
       "failed: The answer gives conflicting Content-Length values."},
      {"a Content-Length that is no length",
       "HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\nhello",
       false,
       {},
       "failed: The answer's Content-Length is not a length."},
      {"a Content-Length beyond any count",
       "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n",
       false,
       {},
       "failed: The answer's Content-Length is not a length."},
      {"invalid chunk size",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       false,
       {},
       "failed: Invalid chunk in the answer's body."},
      {"chunk data without its line end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcX\r\n",
       false,
       {},
       "failed: Invalid chunk in the answer's body."},
      {"chunk size line without end",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n" + std::string(9000, '0'),
       false,
       {},
       "failed: Invalid chunk in the answer's body."},
      {"closed before the status line", "", true, {}, "failed: Connection Closed Gracefully."},
      {"closed inside the head", "HTTP/1.1 200 OK\r\nContent-", true, {}, "failed: Connection Closed Gracefully."},
      {"chunked body cut short",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel",
       true,
       {},
       "failed: Connection Closed Gracefully."},
  };
  for (const ReaderCase& c : cases) {
    // A reader carries the state of one answer, so each way of feeding starts with a new one.
    ResponseReader whole(c.answerBody);
    const std::size_t takenWhole = feedAll(whole, c.bytes, 0, c.closeAtEnd);
    EXPECT_EQ(outcome(whole, takenWhole), c.expected) << c.name;

    // Byte by byte, as a trickling service sends it, the outcome is the same.
    ResponseReader trickled(c.answerBody);
    // Pieces of one byte put a break at every possible place, such as between CR and LF or inside
    // a chunk's size. The count taken must match as well, as both runs are held to the same
    // expected line.
    const std::size_t takenTrickled = feedAll(trickled, c.bytes, 1, c.closeAtEnd);
    EXPECT_EQ(outcome(trickled, takenTrickled), c.expected) << c.name << " (byte by byte)";
  }
}

// The head is taken as it arrives: every byte offered before the head's end is taken at once, so
// nothing is kept to be looked at again when the next piece comes.
TEST(ResponseReader, TheHeadIsTakenAsItArrives) {
  // Must stay within kMaxHead, or the reader would fail before the head's end.
  const std::string head = headOf(200 * 1024);
  ResponseReader reader;
  std::size_t pos = 0;
  // Stops while 1 to 100 bytes are left, so the blank line that ends the head is always left for
  // the call after the loop. Here that call gets the last 100 of 204800.
  while (pos + 100 < head.size()) {
    // An assertion that ends the test, because pos moves on by a fixed 100: after a short take,
    // every later piece would start at the wrong byte.
    ASSERT_EQ(reader.feed(head.data() + pos, 100), 100u) << pos;
    ASSERT_FALSE(reader.headComplete());
    pos += 100;
  }
  EXPECT_EQ(reader.feed(head.data() + pos, head.size() - pos), head.size() - pos);
  EXPECT_TRUE(reader.headComplete());
}

// The head's end is a boundary: the call that completes it takes nothing of the body.
TEST(ResponseReader, TheCallThatEndsTheHeadTakesNoBody) {
  const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello";
  ResponseReader reader;
  // All 43 bytes are offered but only the 38 of the head are taken, so a caller can look at the
  // head before any of the body is consumed.
  EXPECT_EQ(reader.feed(answer.data(), answer.size()), answer.size() - 5);
  EXPECT_TRUE(reader.headComplete());
  EXPECT_FALSE(reader.complete());
  // The five bytes left over are offered again from where the first call stopped; the reader has
  // not kept them.
  EXPECT_EQ(reader.feed(answer.data() + answer.size() - 5, 5), 5u);
  EXPECT_TRUE(reader.complete());
}

// A body the caller drops is never held, however long it runs.
TEST(ResponseReader, ADroppedBodyIsNeverHeld) {
  ResponseReader reader(AnswerBody::dropped());
  const std::string head = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  ASSERT_EQ(reader.feed(head.data(), head.size()), head.size());
  // Chunk sizes are hexadecimal, so 8000 announces the 0x8000 (32768) bytes that follow.
  const std::string chunk = "8000\r\n" + std::string(0x8000, 'd') + "\r\n";
  for (int i = 0; i < 512; ++i) {  // 16 MiB
    // Within the body one call goes through size line, data and line end together; only the head's
    // end stops it early.
    ASSERT_EQ(reader.feed(chunk.data(), chunk.size()), chunk.size());
    // Looked at after each chunk and not just at the end, so a body that was gathered first and
    // cleared later would be noticed.
    ASSERT_TRUE(reader.body().empty());
  }
  // The chunk of size zero ends the data and the empty line ends the trailer; the reader is
  // complete only after both.
  const std::string last = "0\r\n\r\n";
  reader.feed(last.data(), last.size());
  EXPECT_TRUE(reader.complete());
}

}  // namespace
}  // namespace diskferry
