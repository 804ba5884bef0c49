// Cutting the texts the tests compare into lines and words, and typing
// CP866 bytes as UTF-8 in a test.
#pragma once

#include <string>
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

}  // namespace dotra::testing
