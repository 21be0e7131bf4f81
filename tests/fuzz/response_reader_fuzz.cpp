// The response reader over any bytes a service may send. The first byte chooses what the caller
// keeps of the body, the size of the pieces and whether the connection closes after the input.
// Checked: no piece is taken beyond what was offered, nothing is taken once the answer is over, a
// kept body stays within its limit and a dropped one is never held, and the answer read whole
// reads the same as in pieces (how much a failed answer took may differ: a piece is taken before
// the failure in it shows).

#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/response_reader.h"

namespace {

using diskferry::AnswerBody;
using diskferry::ResponseReader;

struct Run {
  std::string outcome;
  std::size_t taken = 0;
};

void check(bool condition) {
  if (!condition) std::abort();
}

Run read(const std::string& bytes, std::size_t piece, AnswerBody answerBody, bool closeAtEnd) {
  ResponseReader reader(answerBody);
  Run run;
  while (run.taken < bytes.size()) {
    const std::size_t offered = std::min(piece, bytes.size() - run.taken);
    const bool over = reader.complete() || reader.failed();
    const std::size_t taken = reader.feed(bytes.data() + run.taken, offered);
    check(taken <= offered);
    if (over) check(taken == 0);
    if (answerBody.keep)
      check(reader.body().size() <= answerBody.keepAtMost);
    else
      check(reader.body().empty());
    if (taken == 0) break;
    run.taken += taken;
  }
  if (closeAtEnd) reader.endOfInput(false);
  if (reader.failed()) {
    run.outcome = "failed " + diskferry::failureText(reader.failure());
    return run;
  }
  if (!reader.headComplete()) {
    run.outcome = "head incomplete";
    return run;
  }
  const ResponseReader::Head& head = reader.head();
  run.outcome = head.statusLine + "|" + std::to_string(head.code) + "|" + std::to_string(int(reader.framing())) + "|" +
                (reader.complete() ? "complete" : "open") + "|" + (reader.reusable() ? "kept" : "closed") + "|" +
                head.contentType + "|" + reader.body();
  for (const std::string& cookie : head.cookies) run.outcome += "|" + cookie;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const AnswerBody answerBody = (options & 3) == 0   ? AnswerBody::dropped()
                                : (options & 3) == 1 ? AnswerBody::upTo(64)
                                                     : AnswerBody{};
  const std::size_t piece = 1 + ((options >> 2) & 15);
  const bool closeAtEnd = (options & 0x40) != 0;

  const Run whole = read(bytes, bytes.size() + 1, answerBody, closeAtEnd);
  const Run pieces = read(bytes, piece, answerBody, closeAtEnd);
  check(whole.outcome == pieces.outcome);
  if (whole.outcome.rfind("failed", 0) != 0) check(whole.taken == pieces.taken);
  return 0;
}
