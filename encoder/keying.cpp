/*
 * Turns a character into tones, pauses and transcript marks: KEY_CHAR picks the code, KEY_CODE or
 * KEY_UNLISTED issues the steps, and the shared dot time scales each duration.
 */
#include "encoder/keying.hpp"

#include "encoder/alphabet.hpp"
#include "record_io/record_io.hpp"
#include "sound/sound.hpp"

namespace dotra::encoder {
namespace {

std::int32_t g_dot_time = 0;

// Widened before multiplying, since 2147483647 × 7 does not fit in 32 bits.
std::int64_t duration(int factor) { return static_cast<std::int64_t>(g_dot_time) * factor; }

}  // namespace

void set_dot_time(std::int32_t milliseconds) { g_dot_time = milliseconds; }

void tone(int factor) { sound::sound().tone(duration(factor)); }

void pause(int factor) { sound::sound().pause(duration(factor)); }

void mark(std::string_view text) {
  record_io::WRITE_FORMATTED(record_io::kFileUnit, record_io::formats::open_text, {text});
}

void KEY_CODE(std::string_view code) {
  for (std::size_t i = 0; i < code.size(); ++i) {
    const bool dash = code[i] == '-';
    const bool last = i + 1 == code.size();
    tone(dash ? 3 : 1);
    if (last) {
      mark(dash ? "- " : ". ");
    } else {
      mark(dash ? "-" : ".");
    }
    // The longer last pause separates characters: at 100 ms, "-." gives tone 300, pause 100, tone
    // 100, pause 300.
    pause(last ? 3 : 1);
  }
}

void KEY_UNLISTED() {
  tone(7);
  mark("* ");
}

void KEY_CHAR(char c) {
  if (const auto code = code_of(c)) {
    KEY_CODE(*code);
  } else {
    KEY_UNLISTED();
  }
}

}  // namespace dotra::encoder
