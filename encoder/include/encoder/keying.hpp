// Keying: tones, marks on unit 37 and pauses for one character or code.
#pragma once

#include <cstdint>
#include <string_view>

namespace dotra::encoder {

// Sets the dot time in milliseconds that keying uses from now on (the
// Encoder reads it once, at start-up).
void set_dot_time(std::int32_t milliseconds);

// The three output steps of keying. Durations are factor × dot time,
// computed without overflow; 0 or less requests nothing.
void tone(int factor);
void mark(std::string_view text);
void pause(int factor);

// Keys a code of 1 to 6 elements: tone, mark, pause per element.
void KEY_CODE(std::string_view code);
// Keys the unlisted-character signal: a tone of 7 dot times and "* ".
void KEY_UNLISTED();
// Keys one CP866 character by its alphabet entry, or as unlisted.
void KEY_CHAR(char c);

}  // namespace dotra::encoder
