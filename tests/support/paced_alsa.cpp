// Loaded into a program with LD_PRELOAD: its ALSA stream behaves as a sound
// card's would, and what it does is logged. ALSA's file plugin writes
// whatever it is given at once; here the stream takes 48000 frames a second
// from a queue of its own (as long as the buffer the program was given)
// once started, and stands still while paused, so that the program's waits
// and what it leaves queued are those of a real device, while the file
// plugin still records every sample. Written to the file that
// PACED_ALSA_LOG names, a line each:
//   pause N Q      snd_pcm_pause(pcm, N) with Q frames queued
//   console Q B    a write of B to standard output with Q frames queued
//                  (CR and LF in B written as \r and \n)
// Only the program's own calls count, not those that ALSA's plugins make
// inside them. The functions are declared here as ALSA's library defines
// them, on opaque types.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "support/alsa_stand_in.hpp"

namespace {

using namespace dotra::testing::alsa;

double now_s() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// The device: a queue that plays down in real time while running.
struct Device {
  std::mutex lock;
  Frames buffer = 0;
  UFrames avail_min = 1;
  double queued = 0;
  double since = 0;
  bool running = false;
  bool paused = false;

  void update() {
    const double t = now_s();
    if (running && !paused) queued = std::max(0.0, queued - (t - since) * kRate);
    since = t;
  }
  Frames left() const { return static_cast<Frames>(queued + 0.5); }
  Frames room() const { return buffer - left(); }
};

Device& device() {
  static Device d;
  return d;
}

void log_line(const std::string& line) {
  static std::FILE* const f = [] {
    const char* path = std::getenv("PACED_ALSA_LOG");
    return path != nullptr ? std::fopen(path, "a") : nullptr;
  }();
  if (f == nullptr) return;
  std::fputs(line.c_str(), f);
  std::fflush(f);
}

}  // namespace

extern "C" {

int snd_pcm_hw_params_get_buffer_size(const Hw* params, UFrames* frames) {
  static const auto next = real<int (*)(const Hw*, UFrames*)>(__func__);
  Outer outer;
  const int r = next(params, frames);
  if (outer.outermost() && r >= 0) {
    std::lock_guard<std::mutex> hold(device().lock);
    device().buffer = static_cast<Frames>(*frames);
  }
  return r;
}

int snd_pcm_sw_params_set_avail_min(Pcm* pcm, Sw* params, UFrames frames) {
  static const auto next = real<int (*)(Pcm*, Sw*, UFrames)>(__func__);
  Outer outer;
  if (outer.outermost()) {
    std::lock_guard<std::mutex> hold(device().lock);
    device().avail_min = std::max<UFrames>(frames, 1);
  }
  return next(pcm, params, frames);
}

Frames snd_pcm_writei(Pcm* pcm, const void* data, UFrames frames) {
  static const auto next = real<Frames (*)(Pcm*, const void*, UFrames)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, data, frames);
  Device& d = device();
  std::lock_guard<std::mutex> hold(d.lock);
  d.update();
  const Frames room = d.room();
  if (room <= 0) return -EAGAIN;
  const Frames r = next(pcm, data, std::min<UFrames>(frames, static_cast<UFrames>(room)));
  if (r > 0) {
    d.queued += static_cast<double>(r);
    d.running = true;
  }
  return r;
}

int snd_pcm_delay(Pcm* pcm, Frames* delay) {
  static const auto next = real<int (*)(Pcm*, Frames*)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, delay);
  std::lock_guard<std::mutex> hold(device().lock);
  device().update();
  *delay = device().left();
  return 0;
}

int snd_pcm_avail_delay(Pcm* pcm, Frames* avail, Frames* delay) {
  static const auto next = real<int (*)(Pcm*, Frames*, Frames*)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, avail, delay);
  std::lock_guard<std::mutex> hold(device().lock);
  device().update();
  *avail = device().room();
  *delay = device().left();
  return 0;
}

Frames snd_pcm_avail_update(Pcm* pcm) {
  static const auto next = real<Frames (*)(Pcm*)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm);
  std::lock_guard<std::mutex> hold(device().lock);
  device().update();
  return device().room();
}

// Ready once avail_min frames have room; 0 when the timeout passes first.
int snd_pcm_wait(Pcm* pcm, int timeout_ms) {
  static const auto next = real<int (*)(Pcm*, int)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, timeout_ms);
  const double until = now_s() + (timeout_ms < 0 ? 1e9 : timeout_ms / 1000.0);
  for (;;) {
    double wait = 0;
    {
      Device& d = device();
      std::lock_guard<std::mutex> hold(d.lock);
      d.update();
      const Frames short_of = static_cast<Frames>(d.avail_min) - d.room();
      if (short_of <= 0) return 1;
      wait = d.running && !d.paused ? static_cast<double>(short_of) / kRate : 0.001;
    }
    const double t = now_s();
    if (t >= until) return 0;
    wait = std::min(wait, until - t);
    const timespec ts{
        static_cast<time_t>(wait),
        static_cast<long>((wait - static_cast<double>(static_cast<time_t>(wait))) * 1e9)};
    nanosleep(&ts, nullptr);
  }
}

int snd_pcm_pause(Pcm* pcm, int enable) {
  static const auto next = real<int (*)(Pcm*, int)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, enable);
  Device& d = device();
  std::lock_guard<std::mutex> hold(d.lock);
  d.update();
  log_line("pause " + std::to_string(enable) + " " + std::to_string(d.left()) + "\n");
  const int r = next(pcm, enable);
  if (r == 0) d.paused = enable != 0;
  return r;
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>(__func__);
  if (fd == 1 && depth == 0) {
    Device& d = device();
    Frames left = 0;
    {
      std::lock_guard<std::mutex> hold(d.lock);
      d.update();
      left = d.left();
    }
    std::string bytes;
    for (const char c : std::string_view(static_cast<const char*>(data), size)) {
      bytes += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    log_line("console " + std::to_string(left) + " " + bytes + "\n");
  }
  return next(fd, data, size);
}

}  // extern "C"
