// The watchdog of an ending's last words and the wait for the end of the
// process, on the threads of Linux and Windows.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "platform/events.hpp"
#include "platform/internal/quiet_thread.hpp"

namespace dotra::platform {
namespace {

using Clock = std::chrono::steady_clock;

class Watchdog {
 public:
  // On a thread of its own, which never takes an event.
  void start(WatchdogExpiry expire) {
    {
      const std::lock_guard lock(mutex_);
      if (started_) return;
      started_ = true;
      expire_ = expire;
    }
    if (!start_quiet_thread([] { watchdog().watch(); })) {
      const std::lock_guard lock(mutex_);
      started_ = false;
    }
  }

  void arm(std::uint32_t status, std::chrono::milliseconds within) {
    const std::lock_guard lock(mutex_);
    armed_ = true;
    status_ = status;
    deadline_ = Clock::now() + within;
    changed_.notify_all();
  }

  void disarm() {
    const std::lock_guard lock(mutex_);
    armed_ = false;
    changed_.notify_all();
  }

  static Watchdog& watchdog() {
    // Never destroyed: its thread may still wait on it while the process ends.
    static Watchdog* const watching = new Watchdog;
    return *watching;
  }

 private:
  [[noreturn]] void watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return armed_; });
      if (!changed_.wait_until(lock, deadline_, [this] { return !armed_; })) {
        const std::uint32_t status = status_;
        const WatchdogExpiry expire = expire_;
        lock.unlock();
        expire(status);
        // An expiry ends the process; should it return, the watch goes on.
        lock.lock();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool armed_ = false;
  bool started_ = false;
  WatchdogExpiry expire_ = nullptr;
  Clock::time_point deadline_{};
  std::uint32_t status_ = 0;
};

}  // namespace

void start_watchdog(WatchdogExpiry expire) { Watchdog::watchdog().start(expire); }

void arm_watchdog(std::uint32_t status, std::chrono::milliseconds within) {
  Watchdog::watchdog().arm(status, within);
}

void disarm_watchdog() { Watchdog::watchdog().disarm(); }

void wait_for_the_end() {
  for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

}  // namespace dotra::platform
