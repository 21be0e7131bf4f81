#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace diskferry {

// Stop and Pause of the requests and runs in progress, set by the window's Stop and Pause buttons or by
// the command line's signals. They are notifications, not flags to look at now and then: whoever must
// act on them (the HTTP engine that owns every request in flight, a queue of reads asked ahead) is told
// the moment they change, on the thread that changed them. A Stop holds until the next command clears
// it: nothing begins meanwhile.
class RunControl {
 public:
  using Observer = std::function<void()>;
  using Ticket = std::uint64_t;

  RunControl() = default;
  virtual ~RunControl() = default;
  RunControl(const RunControl&) = delete;
  RunControl& operator=(const RunControl&) = delete;

  bool stopped() const { return m_stopped; }
  bool paused() const { return m_paused; }
  void stop();
  void setPaused(bool paused);
  // A new command begins: a Stop pressed before it is not meant for it.
  void clearStop();

  // Who carries out the run's own waits: the engine that hears this run control.
  class Waits {
   public:
    virtual ~Waits() = default;
    virtual bool goOn() = 0;
    virtual bool wait(std::chrono::milliseconds duration) = 0;
  };

  // An observer is told of every change of Stop or Pause while its subscription lives; the
  // subscription may outlive the run control. The first observer that carries waits carries the run
  // control's.
  class Subscription;
  [[nodiscard]] Subscription observe(Observer observer, Waits* waits = nullptr);

  // Lets the thread handle what is pending once, then holds while paused (still handling events);
  // false once stopped. Called between the pieces of long work that makes no request.
  virtual bool goOn();
  // Lets time pass while the thread goes on handling its events; the time does not run while paused,
  // and a Stop ends the wait at once. False when it ended by a Stop. Without an engine to wait on,
  // no time passes.
  virtual bool wait(std::chrono::milliseconds duration);

 private:
  void changed();
  Waits* waits() const;

  struct Entry {
    Observer told;
    Waits* waits;
  };
  struct Observers {
    std::map<Ticket, Entry> told;
    Ticket next = 0;
  };

  bool m_stopped = false;
  bool m_paused = false;
  std::shared_ptr<Observers> m_observers = std::make_shared<Observers>();
};

class RunControl::Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<Observers> observers, Ticket ticket) : m_observers(std::move(observers)), m_ticket(ticket) {}
  Subscription(Subscription&& other) noexcept { *this = std::move(other); }
  Subscription& operator=(Subscription&& other) noexcept {
    end();
    m_observers = std::exchange(other.m_observers, {});
    m_ticket = other.m_ticket;
    return *this;
  }
  ~Subscription() { end(); }

 private:
  void end() {
    if (const auto observers = m_observers.lock()) observers->told.erase(m_ticket);
    m_observers.reset();
  }
  std::weak_ptr<Observers> m_observers;
  Ticket m_ticket = 0;
};

// One of a run control's two states as a flag that is set and read like a bool, the way the window
// names them (FlsStopCopy, FlsPause): setting it tells the run control, which tells its observers.
class RunFlag {
 public:
  enum class Of { Stop, Pause };
  RunFlag(RunControl& control, Of of) : m_control(control), m_of(of) {}
  RunFlag(const RunFlag&) = delete;

  RunFlag& operator=(bool value);
  RunFlag& operator=(const RunFlag& other) { return *this = static_cast<bool>(other); }
  operator bool() const { return m_of == Of::Stop ? m_control.stopped() : m_control.paused(); }

 private:
  RunControl& m_control;
  Of m_of;
};

}  // namespace diskferry
