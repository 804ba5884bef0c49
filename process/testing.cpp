// The test hooks of the process module.
#include "process/testing.hpp"

#include "ending_state.hpp"

namespace dotra::process {

void reset_for_testing() {
  detail::release_holds();
  detail::t_ending = false;
  detail::g_claimed.store(false);
  detail::g_handover_may_block.store(false);
}

}  // namespace dotra::process
