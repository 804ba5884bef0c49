// The tone generator and the pauses of keying, behind a small back-end
// interface: a back-end that sounds, and a timed one that only keeps time.
#pragma once

#include <cstdint>

#include "sound/schedule.hpp"

namespace dotra::sound {

class Sound {
 public:
  virtual ~Sound() = default;
  // Sounds 1000 Hz for ms milliseconds and returns when the tone has ended.
  // A duration of 0 or less sounds nothing and returns at once.
  virtual void tone(std::int64_t ms) = 0;
  // Returns when ms milliseconds have passed; 0 or less returns at once.
  virtual void pause(std::int64_t ms) = 0;
  // Tones with a duration will follow: get the device ready now, so that
  // the first of them does not wait for it.
  virtual void ready() {}
  // Keying stops for a while (the program waits for input). The next tone
  // or pause begins afresh; until then nothing may be left running.
  virtual void idle() {}
  // The process is ending: drop whatever is still queued, do not wait.
  virtual void drop() {}
};

// The back-end in use (the platform's default unless a test set another).
Sound& sound();
// The platform's own back-end.
Sound& default_sound();

// A back-end that sounds nothing and keeps time by timed waits on one
// schedule, which starts afresh with every text.
class TimedSound final : public Sound {
 public:
  explicit TimedSound(Clock& clock = monotonic_clock()) : waits_(clock) {}
  void tone(std::int64_t ms) override { waits_.wait(ms); }
  void pause(std::int64_t ms) override { waits_.wait(ms); }
  void idle() override { waits_.restart(); }

 private:
  ScheduledWaits waits_;
};

}  // namespace dotra::sound
