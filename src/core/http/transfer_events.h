#pragma once

#include <cstdint>

namespace diskferry {

enum class WorkMode { Read, Write };

// What the owner of a request sees of its bodies moving: a transfer begins (its size, or 0 when the
// answer announces none), a piece has moved (the running count of the transfer's bytes), the transfer
// has ended (also by a failure). The events fire on the thread of the request, from inside it.
class TransferEvents {
 public:
  virtual ~TransferEvents() = default;
  virtual void workBegin(WorkMode mode, std::int64_t workCountMax) = 0;
  virtual void work(WorkMode mode, std::int64_t workCount) = 0;
  virtual void workEnd(WorkMode mode) = 0;
};

}  // namespace diskferry
