// The page's clock for keying's waits, and a back-end that keeps time
// without sounding (in place until the WebAudio one takes over).
#include <emscripten.h>

#include <cmath>
#include <cstdint>

#include "sound/schedule.hpp"
#include "sound/sound.hpp"

namespace dotra::sound {
namespace {

class WebClock final : public Clock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }
  // The program sleeps in the page's event loop, which goes on meanwhile.
  void wait_until(std::int64_t at) override {
    const std::int64_t left = at - now();
    if (left > 0) emscripten_sleep(static_cast<unsigned>((left + 999999) / 1000000));
  }
};

}  // namespace

Clock& monotonic_clock() {
  static WebClock clock;
  return clock;
}

Sound& default_sound() {
  static TimedSound timed;
  return timed;
}

}  // namespace dotra::sound
