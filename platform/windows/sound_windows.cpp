// The tone generator and the pauses of keying on Windows: Beep and Sleep.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "platform/sound.hpp"

namespace dotra::platform {
namespace {

// The longest single call: INFINITE (0xFFFFFFFF) must never be asked for,
// so longer durations are handed over in pieces.
constexpr std::int64_t kLongestCall = 0x7FFFFFFF;

template <class Call>
void in_pieces(std::int64_t ms, Call call) {
  while (ms > 0) {
    const std::int64_t part = std::min(ms, kLongestCall);
    call(static_cast<DWORD>(part));
    ms -= part;
  }
}

class BeepSound final : public Sound {
 public:
  // Beep returns when the tone has ended; its result is not looked at. A
  // Beep that returns early (one without a tone generator to wait for, as
  // under Wine) is made up by a wait for the rest, so the rhythm holds.
  void tone(std::int64_t ms) override {
    in_pieces(ms, [](DWORD part) {
      const auto start = std::chrono::steady_clock::now();
      (void)Beep(1000, part);
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::steady_clock::now() - start);
      timed_wait(static_cast<std::int64_t>(part) - took.count());
    });
  }
  void pause(std::int64_t ms) override { timed_wait(ms); }
};

}  // namespace

void timed_wait(std::int64_t ms) {
  in_pieces(ms, [](DWORD part) { Sleep(part); });
}

Sound& default_sound() {
  static BeepSound beep;
  return beep;
}

}  // namespace dotra::platform
