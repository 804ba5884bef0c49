// Hooks for tests that run the Encoder in-process.
#pragma once

namespace dotra::encoder {

// Gives the Encoder's text, dot time and character list back the state they
// have when the program starts, so that one run does not see what the last
// one read. Tests only.
void reset_for_testing();

}  // namespace dotra::encoder
