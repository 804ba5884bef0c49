// DOTRA, the Encoder's main routine.
#pragma once

namespace dotra::encoder {

// Greets, reads the dot time once, then keys text after text without end.
[[noreturn]] void DOTRA();

}  // namespace dotra::encoder
