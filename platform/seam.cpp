// The choice between the platform's own system and sound back-end and the
// ones a test puts in place.
#include "platform/sound.hpp"
#include "platform/system.hpp"

namespace dotra::platform {
namespace {
System* g_system = nullptr;
Sound* g_sound = nullptr;
}  // namespace

System& sys() { return g_system != nullptr ? *g_system : native_system(); }

void set_system(System* system) { g_system = system; }

Sound& sound() { return g_sound != nullptr ? *g_sound : default_sound(); }

void set_sound(Sound* back_end) { g_sound = back_end; }

}  // namespace dotra::platform
