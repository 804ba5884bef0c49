// The system that a test has put in place of the platform's own (nullptr
// while there is none): read by sys(), written by the test hooks.
#pragma once

#include "platform/system.hpp"

namespace dotra::platform::detail {

extern System* g_system_in_place;

}  // namespace dotra::platform::detail
