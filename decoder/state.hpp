// What the Decoder keeps from one pass to the next, which the test hooks
// beside it give back its start.
#pragma once

#include <cstddef>

#include "record_io/character_list.hpp"

namespace dotra::decoder::detail {

// The length of the layout answer, the code line and the collected code:
// far above the longest value a read takes (2049 characters), so no value
// is ever cut; the length shows only when a first read assigns nothing and
// the whole variable, still all NUL characters, is echoed.
inline constexpr std::size_t kTextLength = 32700;

// The texts keep their values from one pass to the next. Until a read
// assigns them they hold NUL characters.
extern char g_layout[kTextLength];
extern char g_line[kTextLength];
extern record_io::CharacterList g_characters;

// The collected code: the marker and the marks gathered so far. Only its
// used part is kept; the columns behind it count as blanks. It never holds
// a blank, so its used part is all of what was gathered.
extern char g_code[kTextLength];
extern std::size_t g_code_length;

}  // namespace dotra::decoder::detail
