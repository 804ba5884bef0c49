// The test hooks of the sound library.
#include "sound/testing.hpp"

#include "in_place.hpp"

namespace dotra::sound {

void set_sound(Sound* back_end) { detail::g_sound_in_place = back_end; }

}  // namespace dotra::sound
