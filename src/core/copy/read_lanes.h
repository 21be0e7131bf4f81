#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "http/async_lane.h"

namespace diskferry {

struct DiskApi;

// The API's GET requests a run asks before their turn, carried side by side on connections of their
// own, in the order they were asked. They wait while the run is paused, and a Stop cuts them. The
// lanes carry no file's bytes: they tell no transfer events, and the bar stays the upload's.
class ReadLanes {
 public:
  using Ticket = std::uint64_t;

  // No lanes for an API that cannot be used: nothing is asked.
  ReadLanes(const DiskApi& api, int lanes);
  ~ReadLanes();
  ReadLanes(const ReadLanes&) = delete;
  ReadLanes& operator=(const ReadLanes&) = delete;

  bool none() const { return m_lanes.empty(); }
  // Queues a GET, which goes out at the next pump(); done is called once with its answer, also when a
  // Stop cuts it, unless it is withdrawn or dropped by a Stop before it went out. Nothing is queued,
  // and nothing returned, after a Stop or without lanes.
  std::optional<Ticket> ask(std::string url, AnswerBody body, AsyncLane::Done done);
  // A request that has not gone out yet is dropped, and its done never called; one on its way stays.
  bool withdraw(Ticket ticket);
  // Sends what is queued on the lanes that are free, unless the run is paused or stopped.
  void pump();
  // Lets the thread handle its events, requests going out as lanes free up, until answered() holds:
  // true then. A Stop ends the wait (false) and cuts the lanes.
  bool waitUntil(const std::function<bool()>& answered);
  // The user's Stop: whatever is in flight is cut, nothing queued goes out, nothing more is asked.
  void cut();

 private:
  struct Queued {
    Ticket ticket;
    std::string url;
    AnswerBody body;
    AsyncLane::Done done;
  };

  const DiskApi& m_api;
  std::vector<std::unique_ptr<AsyncLane>> m_lanes;
  std::deque<Queued> m_queue;
  Ticket m_next = 0;
  bool m_cut = false;
};

}  // namespace diskferry
