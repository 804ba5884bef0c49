// Loaded into a program with LD_PRELOAD: its ALSA streams are a device of
// this file's own, which runs dry, is suspended or refuses to go on where a
// script says, and every call the program makes on them is logged. The
// program opens ALSA's null device, which takes any set-up; from then on
// this device answers for each stream it opened.
//
// The device plays in the main thread's own time: only what the program
// sleeps (clock_nanosleep on CLOCK_MONOTONIC) or waits on the device
// (snd_pcm_wait) plays it down, 48000 frames a second, and such a wait
// returns at once, its time added to what clock_gettime(CLOCK_MONOTONIC)
// shows that thread. So every run takes the same turns however busy the
// machine is. A running stream whose queue plays out runs dry, as a card's.
// Other threads keep the real clock: a deadline that the main thread sets
// for another thread to wait on (the ending's watchdog) lies that much
// later for it.
//
// SCRIPTED_ALSA holds the script, words apart by blanks:
//   ioplug        the streams call themselves an I/O plugin (a sound
//                 server's), not a card (hw)
//   no-pause      the device cannot pause
//   pipewire      the streams describe themselves as PipeWire's plugin's
//                 (snd_pcm_dump), and, as that plugin's, take their frames
//                 in the program's own time: a stopped program's stream
//                 plays nothing, while the server goes on without it, so
//                 that what is heard from a stream that was running has a
//                 cut there, a cycle of silence in the samples
//                 (logged "gap S")
//   delay-0       the delay is reported as 0, as a fresh stream's on a
//                 sound server while its frames wait unplayed
//   wake-any      snd_pcm_wait returns as soon as there is any room, not
//                 only once avail_min frames have room
//   fresh-fails   every opening after the first one fails
//   ahead-N       the device takes up to N frames at once from a running
//                 stream, ahead of playing them, as a sink with a large
//                 buffer that cannot rewind: they count in the delay but
//                 leave room in the stream's buffer. A stream that has
//                 nothing more to give while the device could take a
//                 cycle (1024 frames) more runs dry. The sink runs on
//                 while the program's stream is not paused, mixing
//                 silence for it while it has nothing to give (prepared,
//                 or dry), so that a stream starting finds it full of
//                 silence and is taken from at the pace it plays. A
//                 server's sink stops while the stream is paused, and
//                 what it took of the stream is heard meanwhile: the
//                 stream coming back has the sink's whole N taken from
//                 it at once, as soon as time passes.
//   ACTION@WHEN   once, to the stream the program calls on then:
//     ACTION: dry (runs dry: its queue played out), suspend, fail (every
//             call on the stream fails from then on: the device is gone),
//             unpause-fails (the next snd_pcm_pause(pcm, 0) fails), hold
//             (the call waits in real time, its device's time standing
//             still, until a signal is caught or the process has been
//             stopped and continued, 30 s at most; it logs "hold S" first)
//     WHEN:   #N  at the first call after the Nth "#" on standard output
//             eN  at the first call after the Nth text's end (the first
//                 other output after a "#")
//             wN  at the Nth snd_pcm_writei, which then takes nothing
//             qN  once a stream's queue has played down to N frames (a
//                 dry stream there is a sound server's whose last frames
//                 are taken in one cycle ahead of being heard)
// SCRIPTED_ALSA_LOG names the log, a line each (S the stream's number, in
// the order of opening; Q frames queued; T the device's time in ms):
//   open S | open refused | close S | start S | drop S | prepare S |
//   resume S | recover S E | pause S N Q | writei S F | rewind S F |
//   hold S | dry S | suspend S |
//   fail S | xrun S (ran dry by itself) | wake S W (avail_min W) |
//   console Q T B (B written to standard output, CR and LF as \r and \n;
//   Q that of the stream last called on, or what it held when it was
//   dropped, if it has been dropped or closed since) |
//   error B (the same of standard error)
// SCRIPTED_ALSA_SAMPLES names a file that gets every sample a stream took,
// 16-bit native, in the order taken (those taken back by snd_pcm_rewind
// are taken off its end again). Only the program's own calls count, not
// those that ALSA makes inside them. A paused stream takes frames, and
// those it holds and has not played can be taken back.
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/alsa_stand_in.hpp"

namespace {

using namespace dotra::testing::alsa;

// snd_pcm_state_t and snd_pcm_type_t as ALSA numbers them.
enum State { kOpen = 0, kSetup, kPrepared, kRunning, kXrun, kDraining, kPaused, kSuspended };
constexpr int kTypeHw = 0;
constexpr int kTypeIoplug = 28;
constexpr long kCycle = 1024;  // what a device that takes ahead takes at least at a time

struct Action {
  std::string what;  // dry, suspend, fail, unpause-fails
  char when = 0;     // '#', 'e' or 'w'
  int count = 0;
  bool done = false;
};

struct Script {
  bool ioplug = false;
  bool no_pause = false;
  bool delay_0 = false;
  bool wake_any = false;
  bool fresh_fails = false;
  bool pipewire = false;
  long ahead = 0;
  std::vector<Action> actions;
};

Script read_script() {
  Script s;
  const char* text = std::getenv("SCRIPTED_ALSA");
  std::istringstream words(text != nullptr ? text : "");
  for (std::string w; words >> w;) {
    if (w == "ioplug") s.ioplug = true;
    if (w == "no-pause") s.no_pause = true;
    if (w == "delay-0") s.delay_0 = true;
    if (w == "wake-any") s.wake_any = true;
    if (w == "fresh-fails") s.fresh_fails = true;
    if (w == "pipewire") s.pipewire = true;
    if (w.rfind("ahead-", 0) == 0) s.ahead = std::atol(w.c_str() + 6);
    const auto at = w.find('@');
    if (at != std::string::npos && at + 2 < w.size()) {
      s.actions.push_back(Action{w.substr(0, at), w[at + 1], std::atoi(w.c_str() + at + 2), false});
    }
  }
  return s;
}

std::FILE* samples_file() {
  static std::FILE* const samples = [] {
    const char* path = std::getenv("SCRIPTED_ALSA_SAMPLES");
    return path != nullptr ? std::fopen(path, "ab") : nullptr;
  }();
  return samples;
}

struct Stream {
  int id = 0;
  State state = kPrepared;
  double queued = 0;        // frames written and not yet heard
  double filler = 0;        // silence the device holds ahead of them
  Frames dropped_with = 0;  // frames not yet heard when it was last dropped
  bool take_up = false;     // the device takes up all it can once time passes
  bool failed = false;
};

std::atomic<bool> g_continued{false};  // SIGCONT came since the last call
void on_continue(int) { g_continued.store(true); }

struct Device {
  Device() {
    struct sigaction catching {};
    catching.sa_handler = &on_continue;
    sigemptyset(&catching.sa_mask);
    catching.sa_flags = SA_RESTART;
    sigaction(SIGCONT, &catching, nullptr);
  }
  std::recursive_mutex lock;
  Script script = read_script();
  std::map<Pcm*, Stream> streams;
  int opened = 0;
  Frames buffer = 0;
  UFrames avail_min = 1;
  std::int64_t now_ns = 0;  // the device's time: what the main thread slept
  int marks = 0;
  int text_ends = 0;
  int writes = 0;
  bool after_mark = false;
  bool unpause_fails = false;
  Stream* last = nullptr;  // the stream last called on
  Frames closed_with = 0;  // what the last one held when it was dropped, once closed

  // Time passes for the device and the main thread's clock.
  void pass(std::int64_t ns);
  void advance(std::int64_t ns) {
    if (ns <= 0) return;
    now_ns += ns;
    for (auto& [pcm, s] : streams) {
      if (s.state != kRunning || s.failed) continue;
      double played = static_cast<double>(ns) * kRate / 1e9;
      const double silence = std::min(s.filler, played);
      s.filler -= silence;
      played -= silence;
      s.take_up = false;
      s.queued -= played;
      for (Action& a : script.actions) {
        if (!a.done && a.when == 'q' && s.queued < static_cast<double>(a.count) + 0.5) {
          strike(a, s);
        }
      }
      if (s.state == kRunning && script.ahead > 0 &&
          s.queued + s.filler < static_cast<double>(script.ahead - kCycle) + 0.5) {
        s.queued = 0;
        s.filler = 0;
        s.state = kXrun;
        log("xrun " + std::to_string(s.id));
      }
      if (s.state == kRunning && s.queued < 0.5) {
        s.queued = 0;
        s.state = kXrun;
        log("xrun " + std::to_string(s.id));
      }
    }
  }
  static Frames left(const Stream& s) { return static_cast<Frames>(s.queued + 0.5); }
  // A stream starts playing behind the silence of a sink that ran on.
  void started(Stream& s) const { s.filler = static_cast<double>(script.ahead); }
  // Frames the device has taken ahead from a stream that plays, behind the
  // silence it holds.
  Frames held(const Stream& s) const {
    const bool plays = s.state == kRunning || s.state == kPaused;
    if (!plays || s.take_up) return 0;
    const auto room = std::max<Frames>(script.ahead - static_cast<Frames>(s.filler + 0.5), 0);
    return std::min<Frames>(room, left(s));
  }
  // Frames the stream holds that the device has not taken ahead.
  Frames untaken(const Stream& s) const { return left(s) - held(s); }
  Frames room(const Stream& s) const { return buffer - untaken(s); }

  void log(const std::string& line) {
    static std::FILE* const f = [] {
      const char* path = std::getenv("SCRIPTED_ALSA_LOG");
      return path != nullptr ? std::fopen(path, "a") : nullptr;
    }();
    if (f == nullptr) return;
    std::fputs((line + "\n").c_str(), f);
    std::fflush(f);
  }

  // The action, now and without time passing.
  void strike(Action& a, Stream& s) {
    a.done = true;
    if (a.what == "dry") {
      s.queued = 0;
      s.filler = 0;
      s.state = kXrun;
    } else if (a.what == "suspend") {
      s.state = kSuspended;
    } else if (a.what == "fail") {
      s.failed = true;
    } else if (a.what == "unpause-fails") {
      unpause_fails = true;
      return;
    } else if (a.what == "hold") {
      log("hold " + std::to_string(s.id));
      hold();
      return;
    }
    log(a.what + " " + std::to_string(s.id));
  }

  // Waits in real time, the device's time standing still: until a signal
  // is caught (the sleep is cut short), or the process has been stopped
  // and continued meanwhile (SIGCONT came, or a slice took far longer than
  // it should).
  static void hold() {
    const auto real_ns = [] {
      timespec t{};
      syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &t);
      return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
    };
    const std::int64_t until = real_ns() + 30'000'000'000;
    for (std::int64_t now = real_ns(); now < until; now = real_ns()) {
      timespec slice{0, 10'000'000};
      if (syscall(SYS_clock_nanosleep, CLOCK_MONOTONIC, 0, &slice, nullptr) != 0) return;
      if (g_continued.load() || real_ns() - now > 200'000'000) return;
    }
  }

  // A stream runs dry while the program is kept from it (stopped, or
  // waiting for a processor) longer than its queue lasts.
  void apply(Action& a, Stream& s) {
    const bool plays = s.state == kRunning;
    const double queued = s.queued;
    strike(a, s);
    if (a.what == "dry" && plays) pass(static_cast<std::int64_t>(std::ceil(queued * 1e9 / kRate)));
  }

  // Every action due by now, on the stream called on; a writei counts
  // itself first.
  void due(Stream& s, bool writei) {
    last = &s;
    if (writei) ++writes;
    for (Action& a : script.actions) {
      if (a.done) continue;
      if ((a.when == '#' && marks >= a.count) || (a.when == 'e' && text_ends >= a.count) ||
          (a.when == 'w' && writei && writes == a.count)) {
        apply(a, s);
      }
    }
    if (g_continued.exchange(false) && script.pipewire) {
      for (auto& [pcm, stream] : streams) {
        if (stream.state != kRunning) continue;
        log("gap " + std::to_string(stream.id));
        if (std::FILE* const f = samples_file()) {
          const std::vector<std::int16_t> silence(kCycle, 0);
          std::fwrite(silence.data(), sizeof(std::int16_t), silence.size(), f);
          std::fflush(f);
        }
      }
    }
  }

  // The error of a call on a stream that cannot play, or 0.
  static int trouble(const Stream& s) {
    if (s.failed) return -EIO;
    if (s.state == kXrun) return -EPIPE;
    if (s.state == kSuspended) return -ESTRPIPE;
    return 0;
  }
};

Device& device() {
  static Device d;
  return d;
}

Stream* find(Pcm* pcm) {
  auto& streams = device().streams;
  const auto it = streams.find(pcm);
  return it == streams.end() ? nullptr : &it->second;
}

bool main_thread() { return syscall(SYS_gettid) == getpid(); }
std::int64_t g_offset_ns = 0;  // the main thread's time slept, added to its clock

void Device::pass(std::int64_t ns) {
  advance(ns);
  g_offset_ns += ns;
}

std::int64_t ns_of(const timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

int prepare(Device& d, Stream& s) {
  d.log("prepare " + std::to_string(s.id));
  if (s.failed) return -EIO;
  s.state = kPrepared;
  s.queued = 0;
  s.filler = 0;
  return 0;
}

// What is due before a call: nothing, the actions, or the actions with
// the call counted as a writei.
enum class Due { none, call, writei };

// A call of the program's on one of the device's streams: body(device,
// stream) with the device held, once what is due has been done. Any other
// (ALSA's own, made inside another call, or on a stream this device did not
// open) is ALSA's: alsa_call.
template <typename AlsaCall, typename Body>
auto on_stream(Pcm* pcm, Due due, AlsaCall alsa_call, Body body) {
  Outer outer;
  Device& d = device();
  const std::lock_guard hold(d.lock);
  Stream* s = outer.outermost() ? find(pcm) : nullptr;
  if (s == nullptr) return alsa_call();
  if (due != Due::none) d.due(*s, due == Due::writei);
  return body(d, *s);
}

}  // namespace

extern "C" {

int snd_pcm_open(Pcm** pcm, const char* name, int stream, int mode) {
  static const auto next = real<int (*)(Pcm**, const char*, int, int)>(__func__);
  Outer outer;
  if (!outer.outermost()) return next(pcm, name, stream, mode);
  Device& d = device();
  const std::lock_guard hold(d.lock);
  if (d.script.fresh_fails && d.opened > 0) {
    d.log("open refused");
    return -EBUSY;
  }
  const int r = next(pcm, name, stream, mode);
  if (r == 0) {
    Stream& s = d.streams[*pcm];
    s.id = ++d.opened;
    d.log("open " + std::to_string(s.id));
  }
  return r;
}

int snd_pcm_close(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  Outer outer;
  if (outer.outermost()) {
    Device& d = device();
    const std::lock_guard hold(d.lock);
    if (const Stream* s = find(pcm)) {
      d.log("close " + std::to_string(s->id));
      if (d.last == s) {
        d.last = nullptr;
        d.closed_with = s->dropped_with;
      }
      d.streams.erase(pcm);
    }
  }
  return next(pcm);
}

// ALSA prepares the stream on its way; not the program's call.
int snd_pcm_hw_params(Pcm* pcm, Hw* params) {
  static const auto next = real<int (*)(Pcm*, Hw*)>(__func__);
  Outer outer;
  return next(pcm, params);
}

int snd_pcm_hw_params_get_buffer_size(const Hw* params, UFrames* frames) {
  static const auto next = real<int (*)(const Hw*, UFrames*)>(__func__);
  Outer outer;
  const int r = next(params, frames);
  if (outer.outermost() && r >= 0) {
    const std::lock_guard hold(device().lock);
    device().buffer = static_cast<Frames>(*frames);
  }
  return r;
}

int snd_pcm_hw_params_can_pause(const Hw* params) {
  static const auto next = real<int (*)(const Hw*)>(__func__);
  Outer outer;
  if (outer.outermost()) return device().script.no_pause ? 0 : 1;
  return next(params);
}

int snd_pcm_sw_params_set_avail_min(Pcm* pcm, Sw* params, UFrames frames) {
  static const auto next = real<int (*)(Pcm*, Sw*, UFrames)>(__func__);
  Outer outer;
  if (outer.outermost()) {
    Device& d = device();
    const std::lock_guard hold(d.lock);
    d.avail_min = std::max<UFrames>(frames, 1);
    if (const Stream* s = find(pcm)) {
      d.log("wake " + std::to_string(s->id) + " " + std::to_string(frames));
    }
  }
  return next(pcm, params, frames);
}

// ALSA's output, to which a stream describes itself.
struct _snd_output;
int snd_output_puts(_snd_output* output, const char* text);

int snd_pcm_dump(Pcm* pcm, _snd_output* out) {
  static const auto next = real<int (*)(Pcm*, _snd_output*)>(__func__);
  Outer outer;
  const std::lock_guard hold(device().lock);
  if (!outer.outermost() || find(pcm) == nullptr || !device().script.pipewire) {
    return next(pcm, out);
  }
  return snd_output_puts(out, "ALSA <-> PipeWire PCM I/O Plugin\n");
}

int snd_pcm_type(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  Outer outer;
  if (!outer.outermost() || find(pcm) == nullptr) return next(pcm);
  return device().script.ioplug ? kTypeIoplug : kTypeHw;
}

int snd_pcm_state(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm); }, [](Device&, Stream& s) -> int { return s.state; });
}

Frames snd_pcm_writei(Pcm* pcm, const void* data, UFrames frames) {
  static const auto next = real<Frames (*)(Pcm*, const void*, UFrames)>(__func__);
  return on_stream(
      pcm, Due::writei, [&] { return next(pcm, data, frames); },
      [&](Device& d, Stream& s) -> Frames {
        if (const int e = Device::trouble(s)) return e;
        if (s.state != kPrepared && s.state != kRunning && s.state != kPaused) return -EBADFD;
        const Frames room = d.room(s);
        if (room <= 0) return -EAGAIN;
        const Frames n = std::min(static_cast<Frames>(frames), room);
        std::FILE* const samples = samples_file();
        if (samples != nullptr) {
          std::fwrite(data, sizeof(std::int16_t), static_cast<std::size_t>(n), samples);
          std::fflush(samples);
        }
        if (s.state == kPrepared) d.started(s);
        s.queued += static_cast<double>(n);
        if (s.state != kPaused) s.state = kRunning;  // the start threshold is a frame
        d.log("writei " + std::to_string(s.id) + " " + std::to_string(n));
        return n;
      });
}

Frames snd_pcm_rewindable(Pcm* pcm) {
  static const auto next = real<Frames (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm); },
      [](Device& d, Stream& s) -> Frames {
        if (const int e = Device::trouble(s)) return e;
        return d.untaken(s);
      });
}

Frames snd_pcm_rewind(Pcm* pcm, UFrames frames) {
  static const auto next = real<Frames (*)(Pcm*, UFrames)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm, frames); },
      [&](Device& d, Stream& s) -> Frames {
        if (const int e = Device::trouble(s)) return e;
        const Frames n = std::clamp<Frames>(static_cast<Frames>(frames), 0, d.untaken(s));
        s.queued -= static_cast<double>(n);
        if (std::FILE* const samples = samples_file()) {
          std::fflush(samples);
          struct stat st {};
          if (fstat(fileno(samples), &st) == 0) {
            (void)!ftruncate(fileno(samples), st.st_size - static_cast<off_t>(n * 2));
          }
        }
        d.log("rewind " + std::to_string(s.id) + " " + std::to_string(n));
        return n;
      });
}

int snd_pcm_start(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm); },
      [](Device& d, Stream& s) -> int {
        d.log("start " + std::to_string(s.id));
        if (const int e = Device::trouble(s)) return e;
        if (s.state != kPrepared) return -EBADFD;
        d.started(s);
        s.state = Device::left(s) > 0 ? kRunning : kXrun;
        return 0;
      });
}

int snd_pcm_avail_delay(Pcm* pcm, Frames* avail, Frames* delay) {
  static const auto next = real<int (*)(Pcm*, Frames*, Frames*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm, avail, delay); },
      [&](Device& d, Stream& s) -> int {
        if (const int e = Device::trouble(s)) return e;
        if (s.state == kSetup || s.state == kOpen) return -EBADFD;
        *avail = d.room(s);
        *delay = d.script.delay_0 ? 0 : Device::left(s) + static_cast<Frames>(s.filler + 0.5);
        return 0;
      });
}

Frames snd_pcm_avail_update(Pcm* pcm) {
  static const auto next = real<Frames (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm); },
      [](Device& d, Stream& s) -> Frames {
        if (const int e = Device::trouble(s)) return e;
        return d.room(s);
      });
}

// Ready once avail_min frames have room (any, with wake-any); the time it
// takes the queue to play down that far passes at once. A stream that does
// not play waits out the timeout.
int snd_pcm_wait(Pcm* pcm, int timeout_ms) {
  static const auto next = real<int (*)(Pcm*, int)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm, timeout_ms); },
      [&](Device& d, Stream& s) -> int {
        if (const int e = Device::trouble(s)) return e;
        const Frames wanted = d.script.wake_any ? 1 : static_cast<Frames>(d.avail_min);
        const Frames short_of = wanted - d.room(s);
        if (short_of <= 0) return 1;
        const std::int64_t timeout_ns = static_cast<std::int64_t>(timeout_ms) * 1000000;
        const auto needed_ns =
            static_cast<std::int64_t>(std::ceil(static_cast<double>(short_of) * 1e9 / kRate));
        const bool plays = s.state == kRunning;
        d.pass(plays ? std::min(needed_ns, timeout_ns) : timeout_ns);
        return plays && needed_ns <= timeout_ns ? 1 : 0;
      });
}

int snd_pcm_pause(Pcm* pcm, int enable) {
  static const auto next = real<int (*)(Pcm*, int)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm, enable); },
      [&](Device& d, Stream& s) -> int {
        d.log("pause " + std::to_string(s.id) + " " + std::to_string(enable) + " " +
              std::to_string(Device::left(s)));
        if (d.script.no_pause) return -ENOSYS;
        if (const int e = Device::trouble(s)) return e;
        if (enable != 0) {
          if (s.state != kRunning) return -EBADFD;
          if (d.script.ioplug) {  // heard while the sink is stopped
            s.queued -= static_cast<double>(d.held(s));
            s.filler = 0;
          }
          s.state = kPaused;
          return 0;
        }
        if (s.state != kPaused) return -EBADFD;
        if (std::exchange(d.unpause_fails, false)) return -EIO;
        s.state = kRunning;
        s.take_up = d.script.ioplug && d.script.ahead > 0;
        return 0;
      });
}

// May come from another thread while the main thread is inside a call.
int snd_pcm_drop(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::none, [&] { return next(pcm); },
      [](Device& d, Stream& s) -> int {
        d.log("drop " + std::to_string(s.id));
        if (s.failed) return -EIO;
        s.dropped_with = Device::left(s);
        s.state = kSetup;
        s.queued = 0;
        s.filler = 0;
        return 0;
      });
}

int snd_pcm_prepare(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm); }, prepare);
}

// This device cannot resume a suspended stream; it has to be prepared.
int snd_pcm_resume(Pcm* pcm) {
  static const auto next = real<int (*)(Pcm*)>(__func__);
  return on_stream(
      pcm, Due::none, [&] { return next(pcm); },
      [](Device& d, Stream& s) -> int {
        d.log("resume " + std::to_string(s.id));
        return -ENOSYS;
      });
}

// As ALSA's: a stream that ran dry is prepared; a suspended one is resumed,
// or prepared when it cannot be.
int snd_pcm_recover(Pcm* pcm, int error, int silent) {
  static const auto next = real<int (*)(Pcm*, int, int)>(__func__);
  return on_stream(
      pcm, Due::call, [&] { return next(pcm, error, silent); },
      [&](Device& d, Stream& s) -> int {
        d.log("recover " + std::to_string(s.id) + " " + std::to_string(error));
        if (error == -ESTRPIPE) d.log("resume " + std::to_string(s.id));
        if (error == -EPIPE || error == -ESTRPIPE) return prepare(d, s);
        return error;
      });
}

int clock_gettime(clockid_t clock, timespec* t) {
  static const auto next = real<int (*)(clockid_t, timespec*)>(__func__);
  const int r = next(clock, t);
  if (r == 0 && clock == CLOCK_MONOTONIC && main_thread()) {
    const std::int64_t ns = ns_of(*t) + g_offset_ns;
    t->tv_sec = static_cast<time_t>(ns / 1000000000);
    t->tv_nsec = static_cast<long>(ns % 1000000000);
  }
  return r;
}

int clock_nanosleep(clockid_t clock, int flags, const timespec* request, timespec* remain) {
  static const auto next = real<int (*)(clockid_t, int, const timespec*, timespec*)>(__func__);
  if (clock != CLOCK_MONOTONIC || !main_thread()) return next(clock, flags, request, remain);
  std::int64_t ns = ns_of(*request);
  if (flags == TIMER_ABSTIME) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    ns -= ns_of(now);
  }
  if (ns <= 0) return 0;
  Device& d = device();
  const std::lock_guard hold(d.lock);
  d.pass(ns);
  return 0;
}

ssize_t write(int fd, const void* data, size_t size) {
  static const auto next = real<ssize_t (*)(int, const void*, size_t)>(__func__);
  // The program moves its standard error aside: the stream, wherever it is.
  static const struct stat error_stream = [] {
    struct stat st {};
    if (fstat(2, &st) != 0) st.st_ino = 0;
    return st;
  }();
  struct stat st {};
  const bool to_error = fd != 1 && error_stream.st_ino != 0 && fstat(fd, &st) == 0 &&
                        st.st_dev == error_stream.st_dev && st.st_ino == error_stream.st_ino;
  if ((fd == 1 || to_error) && depth == 0) {
    Device& d = device();
    const std::lock_guard hold(d.lock);
    const std::string_view text(static_cast<const char*>(data), size);
    std::string bytes;
    for (const char c : text) {
      bytes += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    if (to_error) {
      d.log("error " + bytes);
      return next(fd, data, size);
    }
    const Frames queued = d.last == nullptr         ? d.closed_with
                          : d.last->state == kSetup ? d.last->dropped_with
                                                    : Device::left(*d.last);
    d.log("console " + std::to_string(queued) + " " + std::to_string(d.now_ns / 1000000) + " " +
          bytes);
    if (text.find('#') != std::string_view::npos) {
      ++d.marks;
      d.after_mark = true;
    } else if (d.after_mark) {
      ++d.text_ends;
      d.after_mark = false;
    }
  }
  return next(fd, data, size);
}

}  // extern "C"
