// The Encoder alphabet: which Morse code is keyed for each character.
#pragma once

#include <optional>
#include <string_view>

#include "charset/cp866.hpp"

namespace dotra::encoder {

struct AlphabetEntry {
  std::string_view characters;  // CP866 bytes, in the order they are tested
  std::string_view code;        // "." a dot, "-" a dash
};

using cp866::lit;

// 46 entries in test order: the Cyrillic-Latin pairs in QWERTY order, the
// digits, "_", the unpaired Cyrillic letters, then the signs.
inline constexpr AlphabetEntry ALPHABET[] = {
    {lit<"ЩщqQ">, "--.-"},   {lit<"ВвwW">, ".--"},  {lit<"ЁёЕеeE">, "."},  {lit<"РрrR">, ".-."},
    {lit<"ТтtT">, "-"},      {lit<"ЫыyY">, "-.--"}, {lit<"УуuU">, "..-"},  {lit<"ИиiI">, ".."},
    {lit<"ОоoO">, "---"},    {lit<"ПпpP">, ".--."}, {lit<"АаaA">, ".-"},   {lit<"СсsS">, "..."},
    {lit<"ДдdD">, "-.."},    {lit<"ФфfF">, "..-."}, {lit<"ГгgG">, "--."},  {lit<"ХхhH">, "...."},
    {lit<"ЙйjJ">, ".---"},   {lit<"КкkK">, "-.-"},  {lit<"ЛлlL">, ".-.."}, {lit<"ЗзzZ">, "--.."},
    {lit<"ЪъЬьxX">, "-..-"}, {lit<"ЦцcC">, "-.-."}, {lit<"ЖжvV">, "...-"}, {lit<"БбbB">, "-..."},
    {lit<"НнnN">, "-."},     {lit<"МмmM">, "--"},   {"0", "-----"},        {"1", ".----"},
    {"2", "..---"},          {"3", "...--"},        {"4", "....-"},        {"5", "....."},
    {"6", "-...."},          {"7", "--..."},        {"8", "---.."},        {"9", "----."},
    {"_", "-...-"},          {lit<"чЧ">, "---."},   {lit<"шШ">, "----"},   {lit<"эЭ">, "..-.."},
    {lit<"юЮ">, "..--"},     {lit<"яЯ">, ".-.-"},   {".", "....."},        {"?", "..--.."},
    {"!", "--..--"},         {"@", ".--.-."},
};
static_assert(std::size(ALPHABET) == 46);

// The code of a character, or nothing for an unlisted one.
constexpr std::optional<std::string_view> code_of(char c) {
  for (const AlphabetEntry& entry : ALPHABET) {
    if (entry.characters.find(c) != std::string_view::npos) return entry.code;
  }
  return std::nullopt;
}

}  // namespace dotra::encoder
