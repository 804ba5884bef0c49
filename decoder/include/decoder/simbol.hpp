// SIMBOL: the output of one decoded character.
#pragma once

#include <string_view>

namespace dotra::decoder {

// Decodes the collected code with BIT and writes the character to unit 0,
// then to unit 37, each one character wide and without record end.
void SIMBOL(std::string_view code, std::string_view layout);

}  // namespace dotra::decoder
