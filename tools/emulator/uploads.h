#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

#include "http_message.h"
#include "storage.h"

namespace diskferry::emulator {

// One upload as its body arrives: written to a temporary file, renamed into place only when complete.
// Destroyed before finish(), as when the connection is cut, it leaves nothing behind.
class IncomingUpload {
 public:
  IncomingUpload(Storage& storage, RemotePath target, bool overwrite, std::filesystem::path temporary);
  ~IncomingUpload();
  IncomingUpload(const IncomingUpload&) = delete;
  IncomingUpload& operator=(const IncomingUpload&) = delete;

  void write(const char* data, std::size_t size);
  // Called once the whole body has arrived.
  Response finish();

 private:
  Storage& m_storage;
  RemotePath m_target;
  bool m_overwrite;
  std::filesystem::path m_temporary;
  int m_fd = -1;
  bool m_writeFailed = false;
  Hasher m_hasher;
};

// The upload addresses handed out by the API: single-use, valid for 30 minutes.
class Uploads {
 public:
  Uploads(Storage& storage, std::string uploadBase);

  struct Link {
    std::string operationId;
    std::string href;
  };
  Link issue(const RemotePath& path, bool overwrite);

  // A PUT to /upload-target/<opaque>: the upload to receive, or the answer when the address is no good.
  std::variant<std::unique_ptr<IncomingUpload>, Response> begin(std::string_view opaque);

 private:
  using Clock = std::chrono::steady_clock;
  struct Target {
    RemotePath path;
    bool overwrite = false;
    Clock::time_point issued;
    bool used = false;
  };
  void forgetOld();

  Storage& m_storage;
  std::string m_uploadBase;
  std::map<std::string, Target, std::less<>> m_targets;
};

}  // namespace diskferry::emulator
