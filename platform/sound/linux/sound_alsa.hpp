// The tone through ALSA, for the Linux platform.
#pragma once

#include <memory>
#include <string>

#include "sound/sound.hpp"

namespace dotra::sound {

// A back-end that plays tones and, once the device is open, pauses as
// silence on one PCM stream of the named ALSA device. The device is opened
// at the first tone that has a duration and kept. Without a device, or once
// the device fails, every tone and pause is a timed wait of its duration.
// ALSA's own messages are silenced for the whole process.
std::unique_ptr<Sound> make_alsa_sound(const std::string& device);

}  // namespace dotra::sound
