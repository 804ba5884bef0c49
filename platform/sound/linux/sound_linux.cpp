// The monotonic clock of keying's waits on Linux, and the platform's sound
// back-end.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "sound/linux/sound_alsa.hpp"
#include "sound/schedule.hpp"
#include "sound/sound.hpp"

namespace dotra::sound {
namespace {

class LinuxClock final : public Clock {
 public:
  std::int64_t now() override {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  // An absolute deadline: an interrupted wait resumes for what is left.
  void wait_until(std::int64_t at) override {
    const timespec deadline{static_cast<time_t>(at / 1000000000),
                            static_cast<long>(at % 1000000000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
  }
};

}  // namespace

Clock& monotonic_clock() {
  static LinuxClock clock;
  return clock;
}

// The tone on ALSA's default device, which desktop set-ups route to their
// sound server. Never destroyed: the control event thread may still use it
// while the process ends.
Sound& default_sound() {
  static Sound* const alsa = make_alsa_sound("default").release();
  return *alsa;
}

}  // namespace dotra::sound
