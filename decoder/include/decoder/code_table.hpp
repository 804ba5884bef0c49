// The Decoder's code table and BIT, the lookup of one collected code.
#pragma once

#include <array>
#include <string_view>

#include "charset/cp866.hpp"

namespace dotra::decoder {

// Every collected code begins with this marker, followed by its marks.
inline constexpr char kCodeMarker = '~';

struct CodeRow {
  std::string_view key;         // the marker and 1 to 6 marks
  std::string_view russian;     // the character in the Russian layout
  std::string_view latin = {};  // in the Latin layout; empty: the same in both
};

using cp866::lit;

// 48 rows in test order: the letters that have a Latin counterpart, the
// digits, the signs, the blank, then the Russian letters without one.
inline constexpr CodeRow CODE_TABLE[] = {
    {"~.-", lit<"А">, "A"},   {"~-...", lit<"Б">, "B"}, {"~.--", lit<"В">, "W"},
    {"~--.", lit<"Г">, "G"},  {"~-..", lit<"Д">, "D"},  {"~.", lit<"Е">, "E"},
    {"~...-", lit<"Ж">, "V"}, {"~--..", lit<"З">, "Z"}, {"~..", lit<"И">, "I"},
    {"~.---", lit<"Й">, "J"}, {"~-.-", lit<"К">, "K"},  {"~.-..", lit<"Л">, "L"},
    {"~--", lit<"М">, "M"},   {"~-.", lit<"Н">, "N"},   {"~---", lit<"О">, "O"},
    {"~.--.", lit<"П">, "P"}, {"~.-.", lit<"Р">, "R"},  {"~...", lit<"С">, "S"},
    {"~-", lit<"Т">, "T"},    {"~..-", lit<"У">, "U"},  {"~..-.", lit<"Ф">, "F"},
    {"~....", lit<"Х">, "H"}, {"~-.-.", lit<"Ц">, "C"}, {"~--.-", lit<"Щ">, "Q"},
    {"~-..-", lit<"Ь">, "X"}, {"~-.--", lit<"Ы">, "Y"}, {"~.----", "1"},
    {"~..---", "2"},          {"~...--", "3"},          {"~....-", "4"},
    {"~.....", "5"},          {"~-....", "6"},          {"~--...", "7"},
    {"~---..", "8"},          {"~----.", "9"},          {"~-----", "0"},
    {"~......", "."},         {"~.-.-.-", ","},         {"~-..-.", "/"},
    {"~..--..", "?"},         {"~--..--", "!"},         {"~-...-", " "},
    {"~.--.-.", "@"},         {"~---.", lit<"Ч">},      {"~----", lit<"Ш">},
    {"~..-..", lit<"Э">},     {"~..--", lit<"Ю">},      {"~.-.-", lit<"Я">},
};
static_assert(std::size(CODE_TABLE) == 48);

// The decoded character followed by seven blanks.
using Result = std::array<char, 8>;

// The character for a collected code: the row whose key is the code (both
// compared as if extended with blanks), in the Latin layout when the layout
// answer is "e" or "E", else in the Russian one; "*" when no key matches.
// Either text may be passed whole or without its trailing blanks; without
// them a call costs a few steps whatever their full lengths are.
Result BIT(std::string_view code, std::string_view layout);

}  // namespace dotra::decoder
