// Hooks for tests that key in-process on a back-end of their own.
#pragma once

#include "sound/sound.hpp"

namespace dotra::sound {

// Puts a back-end in place of the platform's own (nullptr gives it back).
void set_sound(Sound* back_end);

}  // namespace dotra::sound
