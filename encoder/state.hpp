// What the Encoder keeps from one text to the next, which the test hooks
// beside it give back its start.
#pragma once

#include <cstddef>

#include "record_io/character_list.hpp"

namespace dotra::encoder::detail {

// The length of the text variable: its largest count, 32767, just fills the
// five-column totals field. It is far above the longest value a read takes
// (2049 characters), so no value is ever cut; the length shows only when a
// first read assigns nothing and the whole variable, still all NUL
// characters, is echoed, keyed and counted.
inline constexpr std::size_t kTextLength = 32767;

// The text of the last read; NUL characters until a read assigns it.
extern char g_text[kTextLength];
extern record_io::CharacterList g_characters;

}  // namespace dotra::encoder::detail
