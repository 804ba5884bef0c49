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
class AlsaSound : public Sound {
 public:
  // Why the device was given up at its opening: the ALSA call that failed
  // and its error, as "snd_pcm_hw_params_set_rate_near: Invalid argument";
  // empty while the device works or before it is opened. Kept for
  // diagnosis only: the user is told nothing but, at a terminal, the one
  // line when the device cannot be opened at all.
  [[nodiscard]] virtual std::string given_up() const = 0;
};
std::unique_ptr<AlsaSound> make_alsa_sound(const std::string& device);

}  // namespace dotra::sound
