// The time line of keying's timed waits: one schedule that every tone and
// pause of a text follows, on a clock that each platform gives (and a test
// fakes), so that time spent between two waits is made up at the next one
// instead of adding up over the text.
#pragma once

#include <cstdint>

namespace dotra::sound {

// A monotonic clock in nanoseconds, and a wait until a time on it.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::int64_t now() = 0;
  // Returns at the time at, or late after it; at once when it has passed.
  virtual void wait_until(std::int64_t at) = 0;
};

// The platform's monotonic clock with its finest wait.
Clock& monotonic_clock();

// Steps one after another: each ends at the previous step's planned end
// plus its own duration, not at "now plus duration".
class Schedule {
 public:
  // Lateness up to this much is made up by the steps that follow. A step
  // planned later still (output was blocked, the process was stopped and
  // resumed) starts the schedule afresh from now rather than rushing a
  // burst of short waits.
  static constexpr std::int64_t kMostBehindNs = 100'000'000;

  // The planned end of a step of ms milliseconds that begins now. A
  // duration of 0 or less is no step: the planned end stays as it was.
  std::int64_t plan(std::int64_t now, std::int64_t ms);
  // The next step begins now, whatever was planned before.
  void restart() { running_ = false; }

 private:
  bool running_ = false;
  std::int64_t end_ = 0;
};

// Timed waits on one schedule.
class ScheduledWaits {
 public:
  explicit ScheduledWaits(Clock& clock) : clock_(clock) {}

  // Returns at the planned end of a step of ms milliseconds.
  void wait(std::int64_t ms) {
    step(ms, [] {});
  }
  // Runs work (a call that itself takes about ms, such as a blocking tone),
  // then waits for what is left of the step: what work overran is taken
  // off the steps that follow, what it fell short is waited here.
  template <class Work>
  void step(std::int64_t ms, Work work) {
    if (ms <= 0) return;
    const std::int64_t end = schedule_.plan(clock_.now(), ms);
    work();
    clock_.wait_until(end);
  }
  void restart() { schedule_.restart(); }

 private:
  Clock& clock_;
  Schedule schedule_;
};

// The time spent waiting on a device that takes nothing, against a stall
// limit. A wait counts for what it was meant to last and a little more,
// never for the whole time it took: one that returns far too late was
// overrun by a process stopped meanwhile (Ctrl-Z) or kept from a
// processor, not by the device.
class StallWatch {
 public:
  static constexpr std::int64_t kStallNs = 2'000'000'000;
  static constexpr std::int64_t kGraceNs = 100'000'000;
  // The device took something: waiting starts afresh.
  void progress() { waited_ = 0; }
  // Counts a wait meant to last planned that took elapsed; false once the
  // waits without progress have reached the stall limit.
  bool count(std::int64_t planned, std::int64_t elapsed) {
    waited_ += elapsed < planned + kGraceNs ? elapsed : planned + kGraceNs;
    return waited_ < kStallNs;
  }

 private:
  std::int64_t waited_ = 0;
};

}  // namespace dotra::sound
