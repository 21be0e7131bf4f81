#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace diskferry::emulator {

// What the emulator does wrong for the next `times` requests whose method and target match. Rules are
// given as JSON to POST /_emulator/faults, one object or an array of them:
//
//   "method"               the request method; any when absent
//   "path"                 a prefix of the request target as received (path and query); any when absent
//   "contains"             a text the request target must hold, such as the one file an upload's query
//                          names: a rule then picks a request by what it is for, not by when it comes
//   "times"                how many matching requests the rule serves, 1 when absent
//   "delay_ms"             a pause before the status line
//   "delay_after_body_ms"  a pause once the whole request body has arrived, before the request is carried out
//   "status"               the answer is replaced by this status (the request is not carried out), with
//   "reason", "location", "retry_after", "body"  its reason phrase, Location, Retry-After and body
//   "chunked"              the body is sent chunked, in chunks of "chunk_size" bytes (16 when absent)
//   "cut_after"            the connection is closed after this many bytes of the body
//   "close_before_status"  the connection is closed instead of answering
//   "reset"                the connection is reset as the request arrives (no TLS goodbye, no FIN),
//                          and nothing of the request is carried out
//   "connection_close"     the answer carries "Connection: close" and the connection is closed after it
//   "set_cookie"           the answer carries this Set-Cookie header
//   "bytes_per_second"     the body is sent at this rate
//   "trickle_ms"           the whole answer, head and body, goes one byte at a time, this long apart
//   "close_after_ms"       the connection is closed this long after the answer, unannounced, as a
//                          server's keep-alive time running out closes it; a request sent meanwhile
//                          goes unanswered
//   "stray_after_ms"       this long after the answer a second, stray "201 Created" follows on the
//                          connection, which then serves its next request as usual
//   "body_until_close"     the body has neither Content-Length nor chunks: it ends when the connection closes
//   "send_continue"        an interim "100 Continue" goes before the answer, asked for or not
//   "operation_held"       for an upload: its operation reads "in-progress" until the answer has gone out
//                          (or the connection has ended), even once the file is in place
//   "operation_failed"     for an upload: the body is taken and thrown away, no file is stored, and the
//                          operation ends "failed"; the answer is 500 unless "status" names another
//   "accepted_store_ms"    for an upload: the answer is "202 Accepted" as soon as the body is in, and the
//                          file is put in place this long after it (its operation reads "in-progress"
//                          until then), as the service does with a file it still processes
//
// "delay_ms" comes after the request is carried out: for an upload the file is in place during the pause,
// while during "delay_after_body_ms" it is not yet. Together they hold an upload's answer past a client's
// read time-out with the file in place or not; the upload's operation reads "in-progress" until the file
// is in place, then "success" (or, with "operation_held", until the answer is sent). A "status" rule on
// an upload leaves the address unused and its operation "in-progress", unless "operation_failed" is set.
//
// "fail the first two attempts with 503" is {"method": ..., "path": ..., "times": 2, "status": 503,
// "retry_after": 1}: the third matching request is served as usual.
struct FaultRule {
  std::string method;
  std::string pathPrefix;
  std::string contains;
  int times = 1;
  std::chrono::milliseconds delayBeforeStatus{0};
  std::chrono::milliseconds delayAfterBody{0};
  std::optional<int> status;
  std::string reason;
  std::string location;
  std::string retryAfter;
  std::optional<std::string> body;
  bool chunked = false;
  std::size_t chunkSize = 16;
  std::optional<std::size_t> cutAfter;
  bool closeBeforeStatus = false;
  bool reset = false;
  bool connectionClose = false;
  std::string setCookie;
  std::size_t bytesPerSecond = 0;
  std::chrono::milliseconds trickle{0};
  std::optional<std::chrono::milliseconds> closeAfter;
  std::optional<std::chrono::milliseconds> strayAfter;
  bool bodyUntilClose = false;
  bool sendContinue = false;
  bool operationHeld = false;
  bool operationFailed = false;
  std::optional<std::chrono::milliseconds> acceptedStore;
};

class FaultBook {
 public:
  // Adds the rules of a JSON text; on a mistake adds none and returns what was wrong.
  std::optional<std::string> add(std::string_view json);
  void clear() { m_rules.clear(); }
  std::size_t pending() const { return m_rules.size(); }

  // The first rule that matches, counted as used once.
  std::optional<FaultRule> take(std::string_view method, std::string_view target);

 private:
  std::deque<FaultRule> m_rules;
};

}  // namespace diskferry::emulator
