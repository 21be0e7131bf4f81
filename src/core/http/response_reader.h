#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "http/chunked_decoder.h"
#include "http/transport_failure.h"

namespace diskferry {

// What a request keeps of a successful answer's body: at most keepAtMost bytes (a longer body fails
// the request), or nothing (the body is read and dropped, however long). A refused answer's body
// is dropped, unless anyStatus: then every answer is kept as it is, whatever its status, for a
// caller that reads the status itself (the token request).
struct AnswerBody {
  bool keep = true;
  std::uint64_t keepAtMost = 1024 * 1024;
  bool anyStatus = false;

  static constexpr AnswerBody upTo(std::uint64_t bytes) { return AnswerBody{true, bytes, false}; }
  static constexpr AnswerBody dropped() { return AnswerBody{false, 0, false}; }
  static constexpr AnswerBody ofAnyStatus(std::uint64_t bytes) { return AnswerBody{true, bytes, true}; }
};

// Reads one HTTP/1.1 answer from the bytes of a connection as they arrive, without a socket: the
// caller feeds what it has received and learns how much was taken. Every byte is looked at once.
// Interim answers (1xx but 101) are read and passed over. The reader takes nothing beyond the
// head in the call that completes it, so the caller can act on the head before the body moves,
// and nothing beyond the body's end.
class ResponseReader {
 public:
  // How the body's end is known.
  enum class Framing { None, Sized, Chunked, UntilClose };

  struct Head {
    std::string statusLine;  // without its line end
    int code = 0;
    bool http10 = false;
    bool connectionClose = false;
    bool keepAlive = false;
    bool chunked = false;
    std::optional<std::uint64_t> contentLength;
    std::string contentType;
    std::string retryAfter;            // the Retry-After value, as received
    std::string location;              // the Location value, as received
    std::vector<std::string> cookies;  // the Set-Cookie values, in order
  };

  // The heads of one answer, interim ones included, may take this many bytes together.
  static constexpr std::size_t kMaxHead = 256 * 1024;

  explicit ResponseReader(AnswerBody answerBody = {});

  // Takes bytes (at most size) and returns how many it took: head bytes up to the head's end, or
  // body bytes up to the body's end, never both in one call. Takes nothing once complete or failed.
  std::size_t feed(const char* data, std::size_t size);
  // No more bytes will come: closed by the service, or cut by the client (stopped). A body
  // without announced length ends here; one of announced length is taken as it stands after a Stop
  // and fails when the service's close cut it short; a head or a chunked body cut short fails.
  void endOfInput(bool stopped);

  // The final head has been read whole (a failure may still follow, in its framing or body).
  bool headComplete() const { return m_headDone; }
  bool complete() const { return m_state == State::Done; }
  bool failed() const { return m_state == State::Failed; }
  const TransportFailure& failure() const { return m_failure; }

  const Head& head() const { return m_head; }
  Framing framing() const { return m_framing; }
  // The body taken so far, when it is kept.
  const std::string& body() const { return m_body; }
  std::string takeBody() { return std::move(m_body); }
  // Whether the connection may carry the next request: the answer ended where its framing says and
  // the service did not ask to close.
  bool reusable() const;

 private:
  enum class State { Head, Body, Done, Failed };

  std::size_t feedHead(const char* data, std::size_t size);
  std::size_t feedBody(const char* data, std::size_t size);
  void lineComplete();
  void headerLine(const std::string& line);
  void headEnded();
  void fail(CURLcode code, TransferStage stage, std::string detail);
  void tooLarge();

  AnswerBody m_answerBody;
  State m_state = State::Head;
  bool m_headDone = false;
  bool m_statusSeen = false;
  std::size_t m_headBytes = 0;
  std::string m_line;
  Head m_head;
  std::vector<std::string> m_contentLengths;
  std::vector<std::string> m_transferEncodings;
  Framing m_framing = Framing::UntilClose;
  bool m_keep = false;
  std::uint64_t m_bodyTaken = 0;
  bool m_cutShort = false;
  ChunkedDecoder m_chunks;
  std::string m_body;
  TransportFailure m_failure;
};

}  // namespace diskferry
