// The choice between the platform's own sound back-end and the one a test
// puts in place.
#include "sound/sound.hpp"

#include "in_place.hpp"

namespace dotra::sound {

Sound* detail::g_sound_in_place = nullptr;

Sound& sound() {
  return detail::g_sound_in_place != nullptr ? *detail::g_sound_in_place : default_sound();
}

}  // namespace dotra::sound
