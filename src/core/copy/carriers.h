#pragma once

#include <cstdint>
#include <functional>

#include "http/async_lane.h"
#include "http/exchange.h"
#include "http/transfer_events.h"

namespace diskferry {

class Engine;
class HttpClient;

// What carries an item's link request and upload: the run's client one item after the other, or one
// of its lanes side by side.
class Carrier {
 public:
  virtual ~Carrier() = default;
  // done is told the answer, from inside start() for the client.
  virtual void start(HttpRequest request, AsyncLane::Done done) = 0;
  virtual void cut() = 0;
  virtual bool busy() const = 0;
};

// The run's HttpClient: one request at a time, answered before start() returns. Its transfer events
// are its owner's (the window's bar, the command line's progress line).
class ClientCarrier final : public Carrier {
 public:
  explicit ClientCarrier(HttpClient& http) : m_http(http) {}

  void start(HttpRequest request, AsyncLane::Done done) override;
  void cut() override;
  bool busy() const override { return m_busy; }

 private:
  HttpClient& m_http;
  bool m_busy = false;
};

// A lane of the run: moved tells that an upload's bytes have moved, for the current-transfer bar that
// sums every upload in flight.
class LaneCarrier final : public Carrier, private TransferEvents {
 public:
  LaneCarrier(Engine& engine, std::function<void()> moved);

  void start(HttpRequest request, AsyncLane::Done done) override { m_lane.start(std::move(request), std::move(done)); }
  void cut() override { m_lane.cut(); }
  bool busy() const override { return m_lane.busy(); }
  std::int64_t bodySent() const { return m_lane.bodySent(); }
  std::int64_t bodySize() const { return m_lane.bodySize(); }

 private:
  void workBegin(WorkMode mode, std::int64_t) override;
  void work(WorkMode mode, std::int64_t) override;
  void workEnd(WorkMode) override {}

  AsyncLane m_lane;
  std::function<void()> m_moved;
};

// While lanes carry the run's uploads, the client's own requests (folder chains, links asked ahead,
// the questions about a late answer) carry no file's bytes: they leave the current-transfer bar to the
// lanes.
class QuietEvents final : public TransferEvents {
 public:
  void workBegin(WorkMode, std::int64_t) override {}
  void work(WorkMode, std::int64_t) override {}
  void workEnd(WorkMode) override {}
};

}  // namespace diskferry
