// The test hooks of the Decoder.
#include "decoder/testing.hpp"

#include <algorithm>
#include <iterator>

#include "state.hpp"

namespace dotra::decoder {

void reset_for_testing() {
  std::fill(std::begin(detail::g_layout), std::end(detail::g_layout), '\0');
  std::fill(std::begin(detail::g_line), std::end(detail::g_line), '\0');
  std::fill(std::begin(detail::g_code), std::end(detail::g_code), '\0');
  // Zero means not even the marker is held; start_code sets 1 before each code.
  detail::g_code_length = 0;
  // Still allocated only if a run ended between allocate and release in DOTRA_IN's loop.
  if (detail::g_characters.allocated()) detail::g_characters.release();
}

}  // namespace dotra::decoder
