#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "http_message.h"
#include "properties.h"
#include "storage.h"

namespace diskferry::emulator {

class Uploads;

// One upload as its body arrives: written to a temporary file, renamed into place only when complete.
// Destroyed before finish() or fail(), as when the connection is cut, it leaves nothing behind and its
// operation ends failed.
class IncomingUpload {
 public:
  IncomingUpload(Uploads& uploads, std::string operationId, RemotePath target, bool overwrite,
                 std::filesystem::path temporary);
  ~IncomingUpload();
  IncomingUpload(const IncomingUpload&) = delete;
  IncomingUpload& operator=(const IncomingUpload&) = delete;

  const std::string& operationId() const { return m_operationId; }
  void write(const char* data, std::size_t size);
  // Called once the whole body has arrived: stores the file, or answers why not.
  Response finish();
  // Called once the whole body has arrived, to have the service fail it: nothing is stored.
  Response fail();

 private:
  Response store();

  Uploads& m_uploads;
  std::string m_operationId;
  RemotePath m_target;
  bool m_overwrite;
  std::filesystem::path m_temporary;
  int m_fd = -1;
  bool m_writeFailed = false;
  bool m_settled = false;
  Hasher m_hasher;
};

enum class OperationStatus { InProgress, Success, Failed };

std::string_view operationStatusName(OperationStatus status);

// The upload addresses handed out by the API (single use, valid for 30 minutes) and the operation of
// each: in progress from the address on, then success or failed once its upload has ended.
//
// Everything is forgotten in the order it was made, checked from the oldest end only, so that the
// millionth address costs what the first did.
class Uploads {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // `uploadBase` is the scheme, host and port the addresses name ("https://127.0.0.1:Q").
  Uploads(Storage& storage, Properties& properties, std::string uploadBase, Now now = &Clock::now);

  struct Link {
    std::string operationId;
    std::string href;
  };
  Link issue(const RemotePath& path, bool overwrite);

  // A PUT to /upload-target/<opaque>: the upload to receive, or the answer when the address is no good.
  std::variant<std::unique_ptr<IncomingUpload>, Response> begin(std::string_view opaque);

  // Empty for an operation this emulator never issued or has forgotten.
  std::optional<OperationStatus> operationStatus(std::string_view operationId) const;
  // While held, an operation reads in progress whatever its upload's outcome: the service has not yet
  // said so. Holds nest.
  void hold(const std::string& operationId);
  void release(const std::string& operationId);

  // The bookkeeping entries looked at so far to forget old addresses and operations: the work that
  // must not grow with the number handed out.
  std::uint64_t entriesScanned() const { return m_entriesScanned; }
  std::size_t addressesKept() const { return m_targets.size(); }
  std::size_t operationsKept() const { return m_operations.size(); }

 private:
  friend class IncomingUpload;

  struct Target {
    RemotePath path;
    bool overwrite = false;
    Clock::time_point issued;
    bool used = false;
    std::string operationId;
  };
  struct Operation {
    OperationStatus status = OperationStatus::InProgress;
    Clock::time_point changed;
    Clock::time_point linkIssued;
    bool begun = false;    // its upload has started; until it settles the operation is kept
    bool settled = false;  // its upload has ended
    int holds = 0;
  };
  // What to look at, oldest first; an entry that no longer matches its record is passed over.
  using Queue = std::deque<std::pair<Clock::time_point, std::string>>;

  void settle(const std::string& operationId, OperationStatus status);
  void forgetOld();

  Storage& m_storage;
  Properties& m_properties;
  std::string m_uploadBase;
  Now m_now;
  std::map<std::string, Target, std::less<>> m_targets;  // by the address's opaque part
  Queue m_targetOrder;
  std::map<std::string, Operation, std::less<>> m_operations;
  Queue m_operationOrder;
  std::uint64_t m_entriesScanned = 0;
};

}  // namespace diskferry::emulator
