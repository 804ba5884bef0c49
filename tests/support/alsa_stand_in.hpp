// For code that stands in for some of ALSA's calls and passes them on to
// ALSA's library: the types they take, opaque as ALSA declares them (so
// that no test needs ALSA's header), the next definition of a call, and
// which calls are the program's own.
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

// The rate at which a stand-in's device plays, in frames a second.
inline constexpr double kRate = 48000;

// How deep the calling thread is in calls of the stand-in's own: those made
// from inside another one are ALSA's, made on its way.
inline thread_local int depth = 0;
struct Outer {
  Outer() { ++depth; }
  ~Outer() { --depth; }
  Outer(const Outer&) = delete;
  Outer& operator=(const Outer&) = delete;
  [[nodiscard]] bool outermost() const { return depth == 1; }
};

// The definition of the call name that the stand-in hides: ALSA's own.
template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace dotra::testing::alsa
