// The choice between the platform's own system and the one a test puts in
// place.
#include "in_place.hpp"
#include "platform/system.hpp"

namespace dotra::platform {

System* detail::g_system_in_place = nullptr;

System& sys() {
  return detail::g_system_in_place != nullptr ? *detail::g_system_in_place : native_system();
}

}  // namespace dotra::platform
