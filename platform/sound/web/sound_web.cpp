// The monotonic clock of keying's waits in the browser, and the platform's
// sound back-end: the tone through the page's WebAudio object
// (Module.dotraSound, web/sound.js). Each call suspends the program until
// the page's Promise settles; the page resumes it from the event loop.
#include <emscripten.h>

#include <cstdint>

#include "sound/schedule.hpp"
#include "sound/sound.hpp"

namespace {

// Resolves after ms milliseconds: on the page's sound object, which keeps
// the time in a hidden tab too, or else on a timer of the page's own.
EM_ASYNC_JS(void, dotra_sleep_ms, (double ms), {
  const sound = Module["dotraSound"];
  if (sound && sound.sleep) {
    await sound.sleep(ms);
  } else {
    await new Promise(function(resolve) { setTimeout(resolve, ms); });
  }
});

// Each returns 1 once the page has done what was asked, 0 when it plays no
// sound (none started yet, or none to be had): the rhythm is then kept by
// timed waits here.
EM_ASYNC_JS(int, dotra_sound_tone, (double ms), {
  const sound = Module["dotraSound"];
  return sound && (await sound.tone(ms)) ? 1 : 0;
});
EM_ASYNC_JS(int, dotra_sound_pause, (double ms), {
  const sound = Module["dotraSound"];
  return sound && (await sound.pause(ms)) ? 1 : 0;
});
EM_ASYNC_JS(int, dotra_sound_idle, (), {
  const sound = Module["dotraSound"];
  return sound && (await sound.idle()) ? 1 : 0;
});
EM_JS(void, dotra_sound_ready, (), {
  const sound = Module["dotraSound"];
  if (sound) sound.ready();
});
EM_JS(void, dotra_sound_drop, (), {
  const sound = Module["dotraSound"];
  if (sound) sound.drop();
});

}  // namespace

namespace dotra::sound {
namespace {

// performance.now(), in nanoseconds.
class WebClock final : public Clock {
 public:
  std::int64_t now() override { return static_cast<std::int64_t>(emscripten_get_now() * 1e6); }
  // A timer may fire a little before its time by the clock's rounding:
  // what is left is waited again.
  void wait_until(std::int64_t at) override {
    for (std::int64_t left = at - now(); left > 0; left = at - now()) {
      dotra_sleep_ms(static_cast<double>(left) / 1e6);
    }
  }
};

// The tone while the page plays sound; otherwise timed waits on one
// schedule, as without a device elsewhere. A text whose sound starts in its
// middle goes on with the sound from there.
class WebSound final : public Sound {
 public:
  void tone(std::int64_t ms) override {
    if (ms > 0 && dotra_sound_tone(static_cast<double>(ms)) == 0) timed_.tone(ms);
  }
  void pause(std::int64_t ms) override {
    if (ms > 0 && dotra_sound_pause(static_cast<double>(ms)) == 0) timed_.pause(ms);
  }
  void ready() override { dotra_sound_ready(); }
  // The text is done once what it queued has been heard.
  void idle() override {
    timed_.idle();
    dotra_sound_idle();
  }
  void drop() override { dotra_sound_drop(); }

 private:
  TimedSound timed_;
};

}  // namespace

Clock& monotonic_clock() {
  static WebClock clock;
  return clock;
}

Sound& default_sound() {
  static WebSound sound;
  return sound;
}

}  // namespace dotra::sound
