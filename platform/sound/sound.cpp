// The choice between the platform's own sound back-end and the one a test
// puts in place.
#include "sound/sound.hpp"

namespace dotra::sound {
namespace {
Sound* g_sound = nullptr;
}  // namespace

Sound& sound() { return g_sound != nullptr ? *g_sound : default_sound(); }

void set_sound(Sound* back_end) { g_sound = back_end; }

}  // namespace dotra::sound
