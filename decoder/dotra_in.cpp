#include "decoder/dotra_in.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "charset/padded.hpp"
#include "decoder/code_table.hpp"
#include "decoder/simbol.hpp"
#include "record_io/character_list.hpp"
#include "record_io/record_io.hpp"
#include "state.hpp"
#include "texts.hpp"

namespace dotra::decoder {

char detail::g_layout[kTextLength];
char detail::g_line[kTextLength];
record_io::CharacterList detail::g_characters;
char detail::g_code[kTextLength];
std::size_t detail::g_code_length = 0;

namespace {

namespace rio = record_io;
namespace formats = record_io::formats;

using detail::g_characters;
using detail::g_code;
using detail::g_code_length;
using detail::g_layout;
using detail::g_line;
using detail::kTextLength;

bool accepted(std::string_view layout) {
  for (const std::string_view answer : {"E", "R", "r", "e"}) {
    if (padded::equal_blank_extended(layout, answer)) return true;
  }
  return false;
}

// The dialogue goes to the error unit and, the same, to the transcript in
// the file: the writes to the first, then the same to the second.
template <typename Write>
void to_both(Write write) {
  write(rio::kErrorUnit);
  write(rio::kFileUnit);
}

// Starts a code afresh with the marker alone.
void start_code() {
  g_code[0] = kCodeMarker;
  g_code_length = 1;
}

// Adds one character of the line; a blank adds nothing, and the code is cut
// at the length of the text.
void add_to_code(char c) {
  if (c == ' ' || g_code_length == kTextLength) return;
  g_code[g_code_length++] = c;
}

}  // namespace

void decode_codes(std::span<const char> characters, std::string_view layout) {
  const std::size_t length = characters.size();
  std::size_t position = 0;
  while (position < length) {
    start_code();
    while (characters[position] != '|') {
      add_to_code(characters[position]);
      if (++position == length) break;
    }
    SIMBOL({g_code, g_code_length}, layout);
    ++position;  // over the "|" that ended the code, or past the end
  }
}

process::Usage usage() { return {texts::program_name, texts::help_about, texts::help_page}; }

void DOTRA_IN() {
  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::credit,
                       {texts::credit_1, texts::credit_2, texts::credit_3});
  rio::WRITE_FREE(rio::kDefaultOutput);
  rio::CONNECT_FILE(rio::kFileUnit, texts::file_name);

  // The used part of the accepted answer: it never changes afterwards.
  std::string_view layout;
  for (;;) {
    to_both([](rio::Unit unit) {
      rio::WRITE_FORMATTED(unit, formats::open_text, {texts::layout_question});
    });
    rio::READ_FREE(g_layout);
    layout = padded::used_part({g_layout, kTextLength});
    rio::WRITE_FREE(rio::kFileUnit, layout);
    rio::WRITE_FREE(rio::kFileUnit);
    rio::WRITE_FREE(rio::kFileUnit);
    if (accepted(layout)) break;
    to_both([](rio::Unit unit) {
      rio::WRITE_FREE(unit, texts::error_message);
      rio::WRITE_FREE(unit);
    });
  }
  rio::WRITE_FREE(rio::kDefaultOutput);
  rio::WRITE_FREE(rio::kDefaultOutput);

  for (;;) {
    to_both(
        [](rio::Unit unit) { rio::WRITE_FORMATTED(unit, formats::text, {texts::code_prompt}); });
    rio::READ_FREE(g_line);
    const std::string_view line = padded::used_part({g_line, kTextLength});
    rio::WRITE_FREE(rio::kFileUnit, line);
    const auto length = static_cast<std::int32_t>(line.size());
    g_characters.allocate(length);
    for (std::int32_t i = 1; i <= length; ++i) g_characters(i) = g_line[i - 1];
    decode_codes(g_characters.elements(), layout);
    rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::break_then_text, {texts::saved_message});
    to_both([](rio::Unit unit) {
      rio::WRITE_FREE(unit);
      rio::WRITE_FREE(unit);
    });
    g_characters.release();
  }
}

}  // namespace dotra::decoder
