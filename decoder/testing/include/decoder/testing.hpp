// Hooks for tests that run the Decoder in-process.
#pragma once

namespace dotra::decoder {

// Gives the Decoder's texts and character list back the state they have
// when the program starts, so that one run does not see what the last one
// read. Tests only.
void reset_for_testing();

}  // namespace dotra::decoder
