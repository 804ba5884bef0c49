// Cutting the texts the tests compare into lines and words, typing CP866
// bytes as UTF-8 in a test, and showing where two byte strings differ.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace dotra::testing {

// The first line of a text, without its CR LF.
std::string first_line(const std::string& text);

// The lines of a text cut at every CR LF (a last line without one included).
std::vector<std::string> lines_of(const std::string& text);

// The words of a line, cut at blanks.
std::vector<std::string> words_of(const std::string& line);

// Converts a UTF-8 test text to CP866 bytes (Russian letters, Ё, ё, ASCII).
std::string cp866(const std::string& utf8);

// The CP866 byte of one character given as UTF-8 (a letter of a table).
char cp866_letter(std::string_view utf8);

// The character of a CP866 byte (the table typed out here: below 0x80 it is
// ASCII).
char32_t cp866_character(unsigned char byte);

// The UTF-8 bytes of a character up to U+FFFF.
std::string utf8_of(char32_t c);

// Bytes as one line of readable text: printable ASCII as it is, "\r", "\n",
// "\t", "\\" and "\xNN" for the other bytes below 0x80, and the bytes from
// 0x80 on as the CP866 characters they are (as_utf8: the UTF-8 sequences
// they are part of, for the terminal's text).
std::string readable(std::string_view bytes, bool as_utf8 = false);

// Where actual first differs from expected: the byte's offset, its record
// (records end at a line feed) and column, both bytes, the record before
// and the differing record of each side, readable; and both lengths.
// Empty when they are equal. Bytes from 0x80 on are shown as CP866, unless
// both sides are valid UTF-8 (the text of a UTF-8 terminal).
std::string difference(std::string_view actual, std::string_view expected);

}  // namespace dotra::testing
