#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/async_lane.h"
#include "shell/run_control.h"

namespace diskferry {

struct DiskApi;

// The API's GET requests a run asks before their turn, carried side by side on lanes of their own of
// the client's engine, in the order they were asked. They go out only while the run is neither paused
// nor stopped: a lifted Pause sends what waited, a Stop cuts what is in flight and drops what is
// queued. The lanes carry no file's bytes: they tell no transfer events, and the bar stays the
// upload's.
class ReadLanes {
 public:
  using Ticket = std::uint64_t;

  // No lanes for an API that cannot be used: nothing is asked.
  ReadLanes(const DiskApi& api, int lanes);
  ~ReadLanes();
  ReadLanes(const ReadLanes&) = delete;
  ReadLanes& operator=(const ReadLanes&) = delete;

  bool none() const { return m_lanes.empty(); }
  // Queues a GET, which goes out at the next pump() or as a lane comes free; done is called once with
  // its answer, also when a Stop cuts it, unless it is withdrawn or dropped by a Stop before it went
  // out. Nothing is queued, and nothing returned, after a Stop or without lanes.
  std::optional<Ticket> ask(std::string url, AnswerBody body, AsyncLane::Done done);
  // Sends what is queued on the lanes that are free, unless the run is paused or stopped.
  void pump();
  // A request that has not gone out yet is dropped, and its done never called; one on its way stays.
  bool withdraw(Ticket ticket);
  // Waits on the engine until answered() holds: true then. A Stop ends the wait (false), having cut
  // what was in flight.
  bool waitUntil(const std::function<bool()>& answered);

 private:
  struct Queued {
    Ticket ticket;
    std::string url;
    AnswerBody body;
    AsyncLane::Done done;
  };

  void controlled();

  const DiskApi& m_api;
  std::vector<std::unique_ptr<AsyncLane>> m_lanes;
  std::deque<Queued> m_queue;
  Ticket m_next = 0;
  RunControl::Subscription m_subscription;
};

}  // namespace diskferry
