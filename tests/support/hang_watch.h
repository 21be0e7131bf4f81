#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace diskferry::test {

// Ends the test program, naming what hung, when a scope outlives its bound: a run that does not end
// after Stop would otherwise hold the suite until CTest's own time-out, and tell nothing.
class HangWatch {
 public:
  HangWatch(std::chrono::milliseconds bound, std::string what) : m_what(std::move(what)) {
    m_watch = std::thread([this, bound] {
      std::unique_lock lock(m_mutex);
      if (m_ended.wait_for(lock, bound, [this] { return m_done; })) return;
      std::fprintf(stderr, "HANG: %s did not end within %lld ms\n", m_what.c_str(),
                   static_cast<long long>(bound.count()));
      std::fflush(stderr);
      std::abort();
    });
  }
  ~HangWatch() {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
    }
    m_ended.notify_one();
    m_watch.join();
  }
  HangWatch(const HangWatch&) = delete;
  HangWatch& operator=(const HangWatch&) = delete;

 private:
  std::string m_what;
  std::mutex m_mutex;
  std::condition_variable m_ended;
  bool m_done = false;
  std::thread m_watch;
};

}  // namespace diskferry::test
