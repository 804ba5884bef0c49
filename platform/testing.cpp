// The test hooks of the platform.
#include "platform/testing.hpp"

#include "in_place.hpp"

namespace dotra::platform {

void set_system(System* system) { detail::g_system_in_place = system; }

}  // namespace dotra::platform
