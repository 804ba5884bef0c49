// DOTRA_IN, the Decoder's main routine.
#pragma once

#include <span>
#include <string_view>

#include "process/process.hpp"

namespace dotra::decoder {

// What dotra_in tells of itself on its command line (--help, --version).
process::Usage usage();

// Greets, connects the transcript, asks for the layout until the answer is
// valid, then decodes code line after code line without end.
[[noreturn]] void DOTRA_IN();

// Cuts the characters of a code line into codes at every "|" and has SIMBOL
// decode and write each one. A leading "|", and each further "|" that
// directly follows one, gives a code with no marks; a final "|" gives none.
// Blanks inside a code add nothing to it.
void decode_codes(std::span<const char> characters, std::string_view layout);

}  // namespace dotra::decoder
