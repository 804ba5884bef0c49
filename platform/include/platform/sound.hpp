// The tone generator and the pauses of keying, behind a small back-end
// interface: a back-end that sounds, and a timed one that only keeps time.
#pragma once

#include <cstdint>

namespace dotra::platform {

class Sound {
 public:
  virtual ~Sound() = default;
  // Sounds 1000 Hz for ms milliseconds and returns when the tone has ended.
  // A duration of 0 or less sounds nothing and returns at once.
  virtual void tone(std::int64_t ms) = 0;
  // Returns when ms milliseconds have passed; 0 or less returns at once.
  virtual void pause(std::int64_t ms) = 0;
  // The process is ending: drop whatever is still queued, do not wait.
  virtual void drop() {}
};

// The back-end in use (the platform's default unless a test set another).
Sound& sound();
// Puts a back-end in place (nullptr restores the default). For tests.
void set_sound(Sound* back_end);
// The platform's own back-end.
Sound& default_sound();

// Waits exactly ms milliseconds on the monotonic clock, resuming after
// interruptions; 0 or less returns at once.
void timed_wait(std::int64_t ms);

// A back-end that sounds nothing and keeps time by timed waits.
class TimedSound final : public Sound {
 public:
  void tone(std::int64_t ms) override { timed_wait(ms); }
  void pause(std::int64_t ms) override { timed_wait(ms); }
};

}  // namespace dotra::platform
