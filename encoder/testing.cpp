// The test hooks of the Encoder.
#include "encoder/testing.hpp"

#include <algorithm>
#include <iterator>

#include "encoder/keying.hpp"
#include "state.hpp"

namespace dotra::encoder {

void reset_for_testing() {
  std::fill(std::begin(detail::g_text), std::end(detail::g_text), '\0');
  set_dot_time(0);
  if (detail::g_characters.allocated()) detail::g_characters.release();
}

}  // namespace dotra::encoder
