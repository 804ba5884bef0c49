// The ALSA back-end names the set-up step that a device refused. This
// program defines a few of ALSA's set-up calls itself, so that the back-end
// linked into it calls these: each passes the call on to ALSA's library,
// unless it is the one refused, which fails as a device would that does not
// take what is asked. ALSA's library calls some of them inside others (the
// hardware parameters set the software ones), so only calls that it does
// not make itself on the way are refused here. The functions are declared
// as ALSA's library defines them, on opaque types; the device is ALSA's
// null device, which takes anything.

#include <cerrno>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "sound/linux/sound_alsa.hpp"
#include "support/alsa_stand_in.hpp"

namespace {

using dotra::testing::alsa::Hw;
using dotra::testing::alsa::Pcm;
using dotra::testing::alsa::real;
using dotra::testing::alsa::Sw;

std::string_view g_refused;  // the call that fails, or none

bool refused(std::string_view name) { return name == g_refused; }

}  // namespace

extern "C" {

int snd_pcm_hw_params_any(Pcm* pcm, Hw* hw) {
  static const auto next = real<int (*)(Pcm*, Hw*)>("snd_pcm_hw_params_any");
  return refused("snd_pcm_hw_params_any") ? -EINVAL : next(pcm, hw);
}

int snd_pcm_hw_params_set_rate_near(Pcm* pcm, Hw* hw, unsigned* rate, int* dir) {
  static const auto next =
      real<int (*)(Pcm*, Hw*, unsigned*, int*)>("snd_pcm_hw_params_set_rate_near");
  return refused("snd_pcm_hw_params_set_rate_near") ? -EINVAL : next(pcm, hw, rate, dir);
}

int snd_pcm_hw_params(Pcm* pcm, Hw* hw) {
  static const auto next = real<int (*)(Pcm*, Hw*)>("snd_pcm_hw_params");
  return refused("snd_pcm_hw_params") ? -EBUSY : next(pcm, hw);
}

int snd_pcm_sw_params_set_avail_min(Pcm* pcm, Sw* sw, unsigned long frames) {
  static const auto next =
      real<int (*)(Pcm*, Sw*, unsigned long)>("snd_pcm_sw_params_set_avail_min");
  return refused("snd_pcm_sw_params_set_avail_min") ? -EINVAL : next(pcm, sw, frames);
}

}  // extern "C"

namespace {

struct StepCase {
  const char* device;
  const char* refused;  // "" for none
  const char* given_up;
};

TEST(AlsaSetUp, AStepThatFailsIsNamedWithItsError) {
  const StepCase cases[] = {
      {.device = "null", .refused = "", .given_up = ""},
      {.device = "null",
       .refused = "snd_pcm_hw_params_any",
       .given_up = "snd_pcm_hw_params_any: Invalid argument"},
      {.device = "null",
       .refused = "snd_pcm_hw_params_set_rate_near",
       .given_up = "snd_pcm_hw_params_set_rate_near: Invalid argument"},
      {.device = "null",
       .refused = "snd_pcm_hw_params",
       .given_up = "snd_pcm_hw_params: Device or resource busy"},
      {.device = "null",
       .refused = "snd_pcm_sw_params_set_avail_min",
       .given_up = "snd_pcm_sw_params_set_avail_min: Invalid argument"},
      {.device = "dotra_no_such_device",
       .refused = "",
       .given_up = "snd_pcm_open: No such file or directory"},
  };
  for (const StepCase& c : cases) {
    g_refused = c.refused;
    const auto sound = dotra::sound::make_alsa_sound(c.device);
    EXPECT_EQ(sound->given_up(), "") << "before the opening";
    sound->ready();
    EXPECT_EQ(sound->given_up(), c.given_up) << c.device << ", refused: " << c.refused;
    g_refused = "";
  }
}

}  // namespace
