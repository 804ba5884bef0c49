// For code that stands in for some of ALSA's calls and passes them on to
// ALSA's library: the types they take, opaque as ALSA declares them (so
// that no test needs ALSA's header), and the next definition of a call.
#pragma once

#include <dlfcn.h>

extern "C" {
struct _snd_pcm;
struct _snd_pcm_hw_params;
struct _snd_pcm_sw_params;
}

namespace dotra::testing::alsa {

using Pcm = _snd_pcm;
using Hw = _snd_pcm_hw_params;
using Sw = _snd_pcm_sw_params;
using Frames = long;            // snd_pcm_sframes_t
using UFrames = unsigned long;  // snd_pcm_uframes_t

// The definition of the call name that the stand-in hides: ALSA's own.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace dotra::testing::alsa
