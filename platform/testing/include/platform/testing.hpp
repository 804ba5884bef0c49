// Hooks for tests that run the libraries in-process on a system of their own.
#pragma once

#include "platform/system.hpp"

namespace dotra::platform {

// Puts a system in place of the platform's own (nullptr gives it back).
void set_system(System* system);

}  // namespace dotra::platform
