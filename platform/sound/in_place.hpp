// The back-end that a test has put in place of the platform's own (nullptr
// while there is none): read by sound(), written by the test hooks.
#pragma once

#include "sound/sound.hpp"

namespace dotra::sound::detail {

extern Sound* g_sound_in_place;

}  // namespace dotra::sound::detail
