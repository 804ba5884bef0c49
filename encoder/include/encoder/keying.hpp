// Keying: tones, marks on unit 37 and pauses for one character or code.
#pragma once

#include <cstdint>
#include <string_view>

namespace dotra::encoder {

// The dot time in milliseconds, read once at start-up.
inline std::int32_t dot_time = 0;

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
