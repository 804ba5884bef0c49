// Timed waits on Linux, and the platform's sound back-end.
#include <time.h>

#include <cerrno>
#include <cstdint>

#include "platform/linux/sound_alsa.hpp"
#include "platform/sound.hpp"

namespace dotra::platform {

void timed_wait(std::int64_t ms) {
  if (ms <= 0) return;
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const std::int64_t add_s = ms / 1000;
  const long add_ns = static_cast<long>(ms % 1000) * 1000000L;
  deadline.tv_sec += static_cast<time_t>(add_s);
  deadline.tv_nsec += add_ns;
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    deadline.tv_sec += 1;
  }
  // An absolute deadline: an interrupted wait resumes for what is left.
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

// The tone on ALSA's default device, which desktop set-ups route to their
// sound server. Never destroyed: the control event thread may still use it
// while the process ends.
Sound& default_sound() {
  static Sound* const alsa = make_alsa_sound("default").release();
  return *alsa;
}

}  // namespace dotra::platform
