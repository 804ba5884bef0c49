#include "encoder/dotra.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "charset/padded.hpp"
#include "encoder/keying.hpp"
#include "process/process.hpp"
#include "record_io/character_list.hpp"
#include "record_io/record_io.hpp"
#include "sound/sound.hpp"
#include "state.hpp"
#include "texts.hpp"

namespace dotra::encoder {

char detail::g_text[kTextLength];
record_io::CharacterList detail::g_characters;

namespace {

namespace rio = record_io;
namespace formats = record_io::formats;

using detail::g_characters;
using detail::g_text;
using detail::kTextLength;

// Seven dots, each followed by a pause of one dot time, the last included.
void key_error_signal() {
  for (int i = 1; i <= 7; ++i) {
    tone(1);
    mark(i < 7 ? "." : ". ");
    pause(1);
  }
}

// The text has been keyed; the program goes on to wait for the next one.
// Told at once, while the sound still queued is enough to cover the time
// until the device has been paused; the next text is keyed on a schedule
// of its own.
void keying_done() { sound::sound().idle(); }

void stop_sound() { sound::sound().drop(); }

}  // namespace

process::Usage usage() { return {texts::program_name, texts::help_about, texts::help_page}; }

void DOTRA() {
  // Whatever ends the run stops the tone at once.
  process::at_end(&stop_sound);
  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::credit,
                       {texts::credit_1, texts::credit_2, texts::credit_3});
  rio::WRITE_FREE(rio::kDefaultOutput);
  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {texts::dot_time_prompt});
  std::int32_t dot_time = 0;
  rio::READ_FREE(dot_time);
  set_dot_time(dot_time);
  // The device is opened now, so that the first text does not wait for it.
  if (dot_time > 0) sound::sound().ready();

  for (;;) {
    rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::text, {texts::text_prompt});
    // And kept ready while the next text is typed.
    if (dot_time > 0) sound::sound().ready();
    rio::READ_FREE(g_text);
    rio::CONNECT_FILE(rio::kFileUnit, texts::file_name);
    const std::int32_t length = padded::used_length(g_text);
    g_characters.allocate(length);
    const std::string_view text(g_text, static_cast<std::size_t>(length));
    rio::WRITE_FREE(rio::kFileUnit, text);

    // The error text is keyed as the error signal, and counted nowhere.
    const bool error_signal =
        padded::equal_blank_extended({g_text, kTextLength}, texts::error_text);
    if (error_signal) {
      key_error_signal();
    } else {
      for (std::int32_t i = 1; i <= length; ++i) g_characters(i) = g_text[i - 1];
      for (std::int32_t i = 1; i <= length; ++i) {
        rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {texts::progress_mark});
        KEY_CHAR(g_characters(i));
      }
    }
    keying_done();
    rio::WRITE_FREE(rio::kDefaultOutput);
    if (!error_signal) {
      rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {texts::totals_caption, length});
      rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::text_then_break, {texts::file_message});
      rio::WRITE_FREE(rio::kDefaultOutput);
    }
    rio::WRITE_FREE(rio::kFileUnit);
    rio::WRITE_FREE(rio::kFileUnit);
    g_characters.release();
  }
}

}  // namespace dotra::encoder
