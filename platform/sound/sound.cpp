// The choice between the platform's own sound back-end and the one a test
// puts in place.
#include "platform/sound.hpp"

namespace dotra::platform {
namespace {
Sound* g_sound = nullptr;
}  // namespace

Sound& sound() { return g_sound != nullptr ? *g_sound : default_sound(); }

void set_sound(Sound* back_end) { g_sound = back_end; }

}  // namespace dotra::platform
