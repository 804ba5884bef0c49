// DOTRA, the Encoder's main routine.
#pragma once

#include "process/process.hpp"

namespace dotra::encoder {

// What dotra_out tells of itself on its command line (--help, --version).
process::Usage usage();

// Greets, reads the dot time once, then keys text after text without end.
[[noreturn]] void DOTRA();

}  // namespace dotra::encoder
