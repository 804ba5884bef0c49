// Pieces of the Windows tone and waits that stand on their own, for the
// platform tests: the choice of the timer that keying's waits sleep on, the
// due time handed to it, and Beep measured against the schedule. Windows only.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "sound/schedule.hpp"
#include "sound/sound.hpp"

namespace dotra::sound::windows {

// Asks CreateWaitableTimerExW for a timer that does not wait for the
// system's tick (Windows 10 1803 and later; older systems refuse the flag).
inline constexpr DWORD kHighResolutionTimer = 0x00000002;

// The system calls the timer choice makes, replaceable in tests.
struct TimerCalls {
  HANDLE (*create_timer)(DWORD flags);  // a waitable timer, or nullptr
  MMRESULT (*begin_period)(UINT ms);
  MMRESULT (*end_period)(UINT ms);
  void (*close)(HANDLE handle);
};
TimerCalls system_timer_calls();

// The timer of keying's waits, chosen at the first wait: a high-resolution
// waitable timer where the system has one; else the system's tick raised
// to 1 ms for the rest of the run, under a plain waitable timer (or Sleep,
// should no timer be had).
class WaitTimer {
 public:
  explicit WaitTimer(const TimerCalls& calls) : calls_(calls) {}
  WaitTimer(const WaitTimer&) = delete;
  WaitTimer& operator=(const WaitTimer&) = delete;
  ~WaitTimer();

  // Makes the choice once; the timer's handle, or nullptr for Sleep.
  HANDLE get();
  [[nodiscard]] bool high_resolution() const { return high_resolution_; }
  [[nodiscard]] bool period_raised() const { return period_raised_.load(); }
  // The run is ending: gives the tick back, if it was raised. Never blocks.
  void end();

 private:
  TimerCalls calls_;
  bool chosen_ = false;
  HANDLE timer_ = nullptr;
  bool high_resolution_ = false;
  std::atomic<bool> period_raised_{false};  // end() may come on the control event thread
};

// The due time of SetWaitableTimer for a wait from now until at, both in
// nanoseconds on the monotonic clock: relative (negative), in units of
// 100 ns, rounded up so that the wait is never shortened; 0 when at has
// passed.
LONGLONG relative_due_time(std::int64_t now, std::int64_t at);

// The milliseconds of Sleep for the same wait, rounded up; 0 when at has
// passed.
DWORD sleep_ms(std::int64_t now, std::int64_t at);

// The back-end of keying: tones by beep, waits on clock, on one schedule
// that starts afresh with every text; at_end runs when the process ends.
std::unique_ptr<Sound> make_beep_sound(Clock& clock, std::function<void(DWORD ms)> beep,
                                       std::function<void()> at_end);

}  // namespace dotra::sound::windows
