// The chunked-body decoder over any bytes. The first byte chooses the size of the pieces and an
// output limit. Checked: nothing is taken beyond what was offered or once the body is over, the
// output stays within its limit, the decoded data never outgrows the bytes taken, and the bytes
// fed whole decode as they do in pieces, kept or dropped alike.

#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/chunked_decoder.h"

namespace {

using diskferry::ChunkedDecoder;

void check(bool condition) {
  if (!condition) std::abort();
}

struct Run {
  std::string out;
  std::size_t taken = 0;
  int state = 0;
};

Run decode(const std::string& bytes, std::size_t piece, bool keep, std::size_t limit) {
  ChunkedDecoder decoder;
  Run run;
  while (run.taken < bytes.size()) {
    const bool over = decoder.done() || decoder.failed() || decoder.full();
    const std::size_t offered = std::min(piece, bytes.size() - run.taken);
    const std::size_t taken = decoder.feed(bytes.data() + run.taken, offered, keep ? &run.out : nullptr, limit);
    check(taken <= offered);
    if (over) check(taken == 0);
    check(run.out.size() <= limit);
    if (taken == 0) break;
    run.taken += taken;
  }
  check(run.out.size() <= run.taken);
  run.state = decoder.done() ? 1 : decoder.failed() ? 2 : decoder.full() ? 3 : 0;
  return run;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t options = data[0];
  const std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t piece = 1 + (options & 31);
  const std::size_t limit = (options & 0x80) ? 48 : SIZE_MAX;

  const Run whole = decode(bytes, bytes.size() + 1, true, limit);
  const Run pieces = decode(bytes, piece, true, limit);
  check(whole.out == pieces.out && whole.taken == pieces.taken && whole.state == pieces.state);
  if (limit == SIZE_MAX) {
    const Run dropped = decode(bytes, piece, false, limit);
    check(dropped.out.empty() && dropped.taken == whole.taken && dropped.state == whole.state);
  }
  return 0;
}
