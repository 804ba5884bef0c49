// The tone generator and the pauses of keying on Windows: Beep, and waits on
// the schedule of keying that sleep on a waitable timer.
#include "sound/windows/sound_windows.hpp"

#include <mmsystem.h>

#include <algorithm>
#include <utility>

namespace dotra::sound {
namespace windows {
namespace {

// The longest single Beep or Sleep: INFINITE (0xFFFFFFFF) must never be
// asked for, so longer durations are handed over in pieces.
constexpr std::int64_t kLongestCall = 0x7FFFFFFF;

template <class Call>
void in_pieces(std::int64_t ms, Call call) {
  while (ms > 0) {
    const std::int64_t part = std::min(ms, kLongestCall);
    call(static_cast<DWORD>(part));
    ms -= part;
  }
}

class WindowsClock final : public Clock {
 public:
  WindowsClock() : timer_(system_timer_calls()) {
    LARGE_INTEGER f{};
    QueryPerformanceFrequency(&f);
    frequency_ = f.QuadPart > 0 ? f.QuadPart : 1;
  }

  std::int64_t now() override {
    LARGE_INTEGER count{};
    QueryPerformanceCounter(&count);
    // Whole seconds and the rest apart, so that no product overflows.
    return count.QuadPart / frequency_ * 1000000000 +
           count.QuadPart % frequency_ * 1000000000 / frequency_;
  }

  // The timer is set to the time that is left until the schedule's own
  // deadline, read off the monotonic clock just before; a wait that ends a
  // hair early on that clock is taken up again.
  void wait_until(std::int64_t at) override {
    HANDLE timer = timer_.get();
    for (std::int64_t t = now(); t < at; t = now()) {
      if (timer != nullptr) {
        LARGE_INTEGER due{};
        due.QuadPart = relative_due_time(t, at);
        if (SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE) &&
            WaitForSingleObject(timer, INFINITE) == WAIT_OBJECT_0) {
          continue;
        }
        timer = nullptr;  // a timer that fails is given up for Sleep
      }
      in_pieces(sleep_ms(t, at), [](DWORD part) { Sleep(part); });
    }
  }

  void end() { timer_.end(); }

 private:
  std::int64_t frequency_ = 1;
  WaitTimer timer_;
};

WindowsClock& windows_clock() {
  static WindowsClock clock;
  return clock;
}

class BeepSound final : public Sound {
 public:
  BeepSound(Clock& clock, std::function<void(DWORD)> beep, std::function<void()> at_end)
      : waits_(clock), beep_(std::move(beep)), at_end_(std::move(at_end)) {}
  // Beep returns when the tone has ended, give or take the sound system's
  // own start-up; its result is not looked at. Each Beep is measured
  // against the schedule: one that returns early is made up by a wait for
  // the rest, what one overruns is taken off the pause that follows.
  void tone(std::int64_t ms) override {
    waits_.step(ms, [this, ms] { in_pieces(ms, beep_); });
  }
  void pause(std::int64_t ms) override { waits_.wait(ms); }
  void idle() override { waits_.restart(); }
  void drop() override { at_end_(); }

 private:
  ScheduledWaits waits_;
  std::function<void(DWORD)> beep_;
  std::function<void()> at_end_;
};

}  // namespace

TimerCalls system_timer_calls() {
  return {
      [](DWORD flags) { return CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS); },
      [](UINT ms) { return timeBeginPeriod(ms); },
      [](UINT ms) { return timeEndPeriod(ms); },
      [](HANDLE handle) { CloseHandle(handle); },
  };
}

WaitTimer::~WaitTimer() {
  end();
  if (timer_ != nullptr) calls_.close(timer_);
}

HANDLE WaitTimer::get() {
  if (chosen_) return timer_;
  chosen_ = true;
  timer_ = calls_.create_timer(kHighResolutionTimer);
  high_resolution_ = timer_ != nullptr;
  if (!high_resolution_) {
    period_raised_ = calls_.begin_period(1) == TIMERR_NOERROR;
    timer_ = calls_.create_timer(0);
  }
  return timer_;
}

void WaitTimer::end() {
  if (period_raised_.exchange(false)) calls_.end_period(1);
}

LONGLONG relative_due_time(std::int64_t now, std::int64_t at) {
  if (at <= now) return 0;
  return -((at - now + 99) / 100);
}

DWORD sleep_ms(std::int64_t now, std::int64_t at) {
  if (at <= now) return 0;
  const std::int64_t ms = (at - now + 999999) / 1000000;
  return static_cast<DWORD>(std::min(ms, kLongestCall));
}

std::unique_ptr<Sound> make_beep_sound(Clock& clock, std::function<void(DWORD ms)> beep,
                                       std::function<void()> at_end) {
  return std::make_unique<BeepSound>(clock, std::move(beep), std::move(at_end));
}

}  // namespace windows

Clock& monotonic_clock() { return windows::windows_clock(); }

// Never destroyed: the control event thread may still use it while the
// process ends.
Sound& default_sound() {
  static Sound* const beep = windows::make_beep_sound(
                                 monotonic_clock(), [](DWORD ms) { (void)Beep(1000, ms); },
                                 [] { windows::windows_clock().end(); })
                                 .release();
  return *beep;
}

}  // namespace dotra::sound
