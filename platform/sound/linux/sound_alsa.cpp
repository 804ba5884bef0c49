// The tone through ALSA: one PCM stream, opened before the first tone and
// kept, that carries every tone and, once it is open, every pause as
// silence, so that each is exactly its number of samples and nothing runs
// dry between them. While a text is keyed the stream holds a queue deep
// enough to ride out a late wake-up on a busy machine; a text ends once its
// last tone has been heard, and while the program waits for the next one a
// card's stream is paused, not left to run dry. A sound server's stream is
// replaced at a text's end, or wherever it ran dry, by a fresh one opened
// beside it, so that the server is never left without a stream of the
// program's. Ctrl-Z while a text is keyed on PipeWire's plugin, which
// takes the frames in the program's own thread, is held off until the tone
// has been faded out (see stop_as_asked()). The only file that talks to
// ALSA.
#include "sound/linux/sound_alsa.hpp"

#include <alsa/asoundlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/linux/standard_error.hpp"
#include "platform/linux/terminal_stop.hpp"
#include "platform/system.hpp"
#include "sound/linux/tone_synth.hpp"

namespace dotra::sound {
namespace {

constexpr unsigned kRate = 48000;       // asked for; the device may take another
constexpr unsigned kBufferUs = 250000;  // the device's queue, at most
constexpr unsigned kPeriodUs = 5000;    // how often it hands back room
constexpr int kQueuedMs = 150;          // left queued at most when a call returns
constexpr int kWakeMs = 25;             // room that wakes the program (avail_min)
constexpr int kEndMs = 10;              // silence left queued when a text ends
// A sound server's longest cycle, taken from a stream ahead of hearing it
// (PipeWire's by default: 2048 frames at 48000 Hz).
constexpr int kServerCycleMs = 43;
constexpr std::int64_t kSliceNs = 100'000'000;  // one wait on the device, at most
constexpr std::size_t kChunk = 1024;            // samples made and handed over at a time
// Away this much longer than the queue lasts, the stream surely ran dry.
constexpr std::int64_t kDryMarginNs = 20'000'000;

std::int64_t now_ns() { return monotonic_clock().now(); }

// Sleeps ns, or less once Ctrl-Z has been held off meanwhile.
void sleep_ns(std::int64_t ns) {
  timespec left{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
  while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    if (platform::stop_asked()) return;
  }
}

// Sleeps ns; false once the device's waits have reached the stall limit.
bool sleep_counted(StallWatch& watch, std::int64_t ns) {
  const std::int64_t start = now_ns();
  sleep_ns(ns);
  return watch.count(ns, now_ns() - start);
}

// ALSA reports its errors on the standard error stream unless told otherwise;
// nothing but the programs' own reports may reach it.
void ignore_alsa_error(const char*, int, const char*, int, const char*, ...) {}

class PcmSound final : public AlsaSound {
 public:
  explicit PcmSound(std::string device) : device_(std::move(device)) {
    snd_lib_error_set_handler(&ignore_alsa_error);
  }
  PcmSound(const PcmSound&) = delete;
  PcmSound& operator=(const PcmSound&) = delete;

  ~PcmSound() override {
    if (snd_pcm_t* pcm = pcm_.exchange(nullptr)) {
      snd_pcm_drop(pcm);
      snd_pcm_close(pcm);
    }
  }

  void tone(std::int64_t ms) override {
    if (ms <= 0) return;
    ready();
    if (state_ != State::open) {
      timed_.tone(ms);
      return;
    }
    synth::Tone samples(synth::sample_count(ms, rate_), rate_);
    after_tone_ = 0;
    play(samples.remaining(), Element::tone,
         [&samples](std::span<std::int16_t> out) { return samples.next(out); });
  }

  void pause(std::int64_t ms) override {
    if (ms <= 0) return;
    if (state_ != State::open) {
      timed_.pause(ms);
      return;
    }
    std::int64_t left = synth::sample_count(ms, rate_);
    after_tone_ += left;
    play(left, Element::pause, [&left](std::span<std::int16_t> out) {
      const auto n = static_cast<std::size_t>(
          std::min<std::int64_t>(left, static_cast<std::int64_t>(out.size())));
      std::fill_n(out.begin(), n, std::int16_t{0});
      left -= static_cast<std::int64_t>(n);
      return n;
    });
  }

  // Opened, configured and prepared, but not started: the first tone
  // starts the stream and does not wait for the opening. A sound server's
  // stream stopped at the end of the last text is replaced now, by a fresh
  // one opened beside it (see idle()).
  void ready() override {
    if (state_ == State::closed && enter()) {
      open_device();
      leave();
    } else if (state_ == State::open && enter()) {
      snd_pcm_t* pcm = pcm_.load();
      const snd_pcm_state_t state = snd_pcm_state(pcm);
      bool ok = true;
      if ((state == SND_PCM_STATE_SETUP || state == SND_PCM_STATE_XRUN) &&
          snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG) {
        ok = recover(-EPIPE);
        if (ok) rest(pcm_.load());
      }
      leave();
      if (!ok) fail(0);
    }
  }

  // The text ends once what it keyed has been heard: its last tone down to
  // the falling edge, and its last pause but for a few milliseconds, so
  // that the stream does not run dry before it is paused. A card's running
  // stream is paused; the next tone or pause resumes it, after those few
  // milliseconds. A device that cannot pause runs dry. A sound server's
  // stream is not paused but stopped, once all of its last tone has been
  // heard, and replaced by ready() once the text's end has been shown, by
  // a fresh one opened beside it and left prepared: a server's sink stops
  // while every stream is paused (one that cannot rewind, such as a pipe or
  // a wireless link, plays out what it took meanwhile) and on the way back
  // takes up at once more than any queue holds, while it runs on for a
  // prepared stream, and one closed would leave the server without a
  // stream. The next text finds the fresh stream ready and does not wait
  // for its opening, nor does the text's end. One that ran dry all the same
  // (PipeWire takes its last frames in one cycle of 1024, well before they
  // are heard; a late wake-up on a busy machine) is replaced the same way;
  // a next text that comes without ready() replaces it itself.
  void idle() override {
    timed_.idle();
    if (state_ != State::open || !enter()) return;
    snd_pcm_t* pcm = pcm_.load();
    const bool server = snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG;
    const std::int64_t edge = server ? 0 : synth::sample_count(synth::kEdgeMs, rate_);
    const std::int64_t left =
        after_tone_ == 0 ? edge : std::min(after_tone_, synth::sample_count(kEndMs, rate_));
    bool ok = settle(static_cast<snd_pcm_uframes_t>(left), End::text);
    const snd_pcm_state_t state = snd_pcm_state(pcm);
    if (ok && server && (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_XRUN)) {
      ok = snd_pcm_drop(pcm) >= 0;
    } else if (ok && can_pause_ && state == SND_PCM_STATE_RUNNING) {
      paused_ = snd_pcm_pause(pcm, 1) == 0;
    }
    leave();
    if (!ok) fail(0);
    let_stops_go();
  }

  [[nodiscard]] std::string given_up() const override { return given_up_; }

  // May run on another thread while the main thread is inside ALSA; then
  // the stream is only stopped, else it is also closed (which completes
  // what a file-writing device has written). The main thread closes a
  // replaced handle only once it is out of reach here.
  void drop() override {
    ending_ = true;
    if (!in_device_) {
      if (snd_pcm_t* pcm = pcm_.exchange(nullptr)) {
        snd_pcm_drop(pcm);
        snd_pcm_close(pcm);
      }
    } else {
      const std::lock_guard lock(handle_);
      if (snd_pcm_t* pcm = pcm_.load()) snd_pcm_drop(pcm);
    }
  }

 private:
  enum class State { closed, open, failed };
  enum class End { element, text };  // what a wait for the queue to go down ends
  enum class Element { tone, pause };

  // The main thread marks its stay inside ALSA; drop() marks the end. With
  // both sequentially consistent, either the main thread sees the end and
  // stays out, or drop() sees it inside and leaves the handle alone.
  bool enter() {
    in_device_ = true;
    if (ending_) {
      in_device_ = false;
      return false;
    }
    return true;
  }
  void leave() { in_device_ = false; }

  void open_device() {
    // Asked before descriptor 2 is moved aside: afterwards it is /dev/null.
    const bool error_at_terminal = ::isatty(STDERR_FILENO) == 1;
    // A sound server's client library reports its own troubles (a home it
    // cannot write, a server gone) on descriptor 2; only the programs'
    // reports may reach their standard error.
    platform::keep_standard_error_for_the_program();
    int open_error = 0;
    snd_pcm_t* pcm = open_configured(open_error);
    if (pcm == nullptr) {
      state_ = State::failed;
      if (open_error < 0 && error_at_terminal) tell_no_sound(open_error);
      return;
    }
    pcm_ = pcm;
    state_ = State::open;
    own_thread_ = woken_while_prepared(pcm);
    rest(pcm);
  }

  // The device opened and set up, or nullptr with the reason kept (and the
  // error of the opening itself in open_error). Opened without blocking, so
  // that a busy device fails at once instead of holding the first tone
  // until it is free; then blocking is not used either: every wait below is
  // a poll with a stall limit.
  snd_pcm_t* open_configured(int& open_error) {
    snd_pcm_t* pcm = nullptr;
    open_error = snd_pcm_open(&pcm, device_.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (!step("snd_pcm_open", open_error)) return nullptr;
    open_error = 0;
    if (!configure(pcm)) {
      snd_pcm_close(pcm);
      return nullptr;
    }
    return pcm;
  }

  // PipeWire's plugin keeps a prepared stream going in the server's graph,
  // its thread woken every cycle (about 47 times a second) all the while
  // the program waits for a text; a paused one is left alone. So a stream
  // of that plugin, which names itself in its description, is started on a
  // millisecond of silence and paused at once, to be un-paused by the next
  // tone. PulseAudio's serves a prepared stream without waking the program,
  // and while every stream of it is paused its sink may stop (see idle()).
  void rest(snd_pcm_t* pcm) {
    if (!can_pause_ || !own_thread_) return;
    std::array<std::int16_t, kChunk> silence{};
    const auto n = static_cast<snd_pcm_uframes_t>(
        std::min<std::int64_t>(synth::sample_count(1, rate_), kChunk));
    if (hand_over(pcm, silence.data(), n) == static_cast<snd_pcm_sframes_t>(n)) {
      paused_ = snd_pcm_pause(pcm, 1) == 0;
    }
  }

  static bool woken_while_prepared(snd_pcm_t* pcm) {
    if (snd_pcm_type(pcm) != SND_PCM_TYPE_IOPLUG) return false;
    snd_output_t* out = nullptr;
    if (snd_output_buffer_open(&out) < 0) return false;
    bool named = false;
    if (snd_pcm_dump(pcm, out) >= 0) {
      char* text = nullptr;
      const std::size_t size = snd_output_buffer_string(out, &text);
      named = text != nullptr &&
              std::string_view(text, size).find("PipeWire") != std::string_view::npos;
    }
    snd_output_close(out);
    return named;
  }

  // A user at the terminal learns why the keying is silent. A redirected
  // standard error is left as it is: scripts read its first line as the
  // report of the run.
  void tell_no_sound(int error) {
    const std::string line = "dotra_out: no sound: the ALSA device \"" + device_ +
                             "\" cannot be opened (" + snd_strerror(error) +
                             "); the rhythm is kept without sound\r\n";
    platform::System& system = platform::sys();
    (void)system.write_all(system.std_handle(platform::StdStream::error), line.data(), line.size());
  }

  // One step of the device's set-up, the result of the ALSA call named: a
  // failure is kept as the reason the device is given up.
  bool step(const char* name, int result) {
    if (result >= 0) return true;
    given_up_ = std::string(name) + ": " + snd_strerror(result);
    return false;
  }

  // Every step of the set-up is checked on its own, so that a device given
  // up tells which one it refused.
  bool configure(snd_pcm_t* pcm) {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_sw_params_t* sw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_sw_params_alloca(&sw);
    unsigned rate = kRate;
    unsigned buffer_us = kBufferUs;
    unsigned period_us = kPeriodUs;
    snd_pcm_uframes_t buffer = 0;
    snd_pcm_uframes_t period = 0;
    int dir = 0;
    const bool set =
        step("snd_pcm_hw_params_any", snd_pcm_hw_params_any(pcm, hw)) &&
        step("snd_pcm_hw_params_set_access",
             snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_RW_INTERLEAVED)) &&
        step("snd_pcm_hw_params_set_format",
             snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S16)) &&
        step("snd_pcm_hw_params_set_channels", snd_pcm_hw_params_set_channels(pcm, hw, 1)) &&
        step("snd_pcm_hw_params_set_rate_near",
             snd_pcm_hw_params_set_rate_near(pcm, hw, &rate, &dir)) &&
        step("snd_pcm_hw_params_set_buffer_time_near",
             snd_pcm_hw_params_set_buffer_time_near(pcm, hw, &buffer_us, &dir)) &&
        step("snd_pcm_hw_params_set_period_time_near",
             snd_pcm_hw_params_set_period_time_near(pcm, hw, &period_us, &dir)) &&
        step("snd_pcm_hw_params", snd_pcm_hw_params(pcm, hw)) &&
        step("snd_pcm_hw_params_get_rate", snd_pcm_hw_params_get_rate(hw, &rate, &dir)) &&
        step("snd_pcm_hw_params_get_buffer_size", snd_pcm_hw_params_get_buffer_size(hw, &buffer)) &&
        step("snd_pcm_hw_params_get_period_size",
             snd_pcm_hw_params_get_period_size(hw, &period, &dir));
    if (!set) return false;
    if (rate == 0 || buffer == 0) {
      given_up_ = "the device has no rate or no buffer";
      return false;
    }
    // Every call returns with at most keep frames left to be heard: enough
    // to ride out a late wake-up, few enough that a character's progress
    // mark comes at most that much ahead of its sound. The device wakes the
    // program when avail_min frames have room, a figure of its own: a sound
    // server whose plugin sizes its cycle by it mixes in pieces of about
    // that length, and a short cycle misses its deadlines on a busy machine.
    const snd_pcm_uframes_t avail_min =
        std::min(static_cast<snd_pcm_uframes_t>(synth::sample_count(kWakeMs, rate)), buffer / 2);
    const snd_pcm_uframes_t keep =
        std::max(std::min(static_cast<snd_pcm_uframes_t>(synth::sample_count(kQueuedMs, rate)),
                          buffer - avail_min),
                 avail_min);
    const bool set_sw =
        step("snd_pcm_sw_params_current", snd_pcm_sw_params_current(pcm, sw)) &&
        step("snd_pcm_sw_params_set_start_threshold",
             snd_pcm_sw_params_set_start_threshold(pcm, sw, 1)) &&
        step("snd_pcm_sw_params_set_avail_min",
             snd_pcm_sw_params_set_avail_min(pcm, sw, std::max<snd_pcm_uframes_t>(avail_min, 1))) &&
        step("snd_pcm_sw_params", snd_pcm_sw_params(pcm, sw));
    if (!set_sw) return false;
    can_pause_ = snd_pcm_hw_params_can_pause(hw) == 1;
    rate_ = rate;
    buffer_ = buffer;
    period_ = period;
    avail_min_ = avail_min;
    keep_ = keep;
    reserve_ = keep / 2;
    // Room for all that the device can hold, and the edge before it.
    const std::size_t kept =
        buffer + static_cast<std::size_t>(synth::sample_count(synth::kEdgeMs, rate));
    if (written_.size() < kept) written_.assign(kept, 0);
    return true;
  }

  // Plays frames samples made by fill, then returns once at most keep_ of
  // them are still queued. A device that fails on the way is given up for
  // the rest of the run, and what it did not take becomes a timed wait.
  template <typename Fill>
  void play(std::int64_t frames, Element element, Fill fill) {
    std::array<std::int16_t, kChunk> chunk{};
    std::int64_t left = frames;
    bool ok = enter();
    if (ok) {
      ok = resume();
      if (ok && own_thread_ && !hold_asked_) {
        hold_asked_ = true;  // once a text: the system is asked about the process group
        holding_ = platform::hold_stops();
      }
      in_tone_ = element == Element::tone;
      while (ok && left > 0) {
        const std::size_t n = fill(std::span<std::int16_t>(chunk));
        shape(chunk.data(), n);
        ok = write(chunk.data(), n, left < frames);
        if (ok) left -= static_cast<std::int64_t>(n);
      }
      in_tone_ = false;
      ok = ok && settle(keep_, End::element);
      leave();
    }
    if (!ok) fail(left);
  }

  // The stream ran dry in the middle of a tone (the program was stopped or
  // kept from a processor longer than the queue lasts): what was queued has
  // been heard, down to a cut. The rest of the tone then rises anew over
  // an edge, as a tone of its own would, instead of coming back at full
  // amplitude.
  // data holds the next left samples, not yet handed over.
  void ran_dry_in_tone(std::int16_t* data, std::size_t left) {
    const std::int64_t edge = synth::sample_count(synth::kEdgeMs, rate_);
    if (!in_tone_ || (rise_at_ >= 0 && rise_at_ < edge)) return;
    rise_at_ = 0;
    shape(data, left);
  }
  // Shapes the next n samples by the rise under way, if any.
  void shape(std::int16_t* data, std::size_t n) {
    const std::int64_t edge = synth::sample_count(synth::kEdgeMs, rate_);
    for (std::size_t i = 0; i < n && rise_at_ >= 0 && rise_at_ < edge; ++i, ++rise_at_) {
      data[i] = static_cast<std::int16_t>(std::lround(data[i] * synth::rise(rise_at_, edge)));
    }
  }

  // Tells whether the stream ran dry without saying so (a sound server's
  // plugin may simply go on): the program has been away longer than what
  // was queued would last, and the device holds nothing more to play.
  bool ran_dry_silently() {
    if (now_ns() < heard_by_ + kDryMarginNs) return false;
    snd_pcm_t* pcm = pcm_.load();
    snd_pcm_sframes_t avail = 0;
    snd_pcm_sframes_t delay = 0;
    if (snd_pcm_avail_delay(pcm, &avail, &delay) < 0) return false;
    return delay <= 0 && avail >= static_cast<snd_pcm_sframes_t>(buffer_);
  }

  // The device is given up for the rest of the run. From here on the
  // rhythm is the timed waits', starting now with the frames the device
  // did not take, rounded up.
  void fail(std::int64_t left) {
    state_ = State::failed;
    let_stops_go();
    timed_.idle();
    timed_.pause((left * 1000 + rate_ - 1) / rate_);
  }

  // Writes n samples; under_way tells that the element has samples queued
  // before them. If the stream runs dry in between, the rest of a tone
  // rises anew.
  bool write(std::int16_t* data, std::size_t n, bool under_way) {
    auto left = static_cast<snd_pcm_uframes_t>(n);
    bool waited = false;
    while (left > 0) {
      if (ending_) return false;
      if (holding_ && platform::stop_asked() && !stop_as_asked(data, left)) return false;
      if ((under_way || left < n) && ran_dry_silently()) ran_dry_in_tone(data, left);
      const snd_pcm_sframes_t r = hand_over(pcm_.load(), data, left);
      if (r > 0) {
        data += r;
        left -= static_cast<snd_pcm_uframes_t>(r);
        heard_by_ = std::max(heard_by_, now_ns()) + frames_ns(r);
        waited = false;
      } else if (r == 0 || r == -EAGAIN) {
        // Ready by poll yet no room: give the device a period before asking.
        if (waited) sleep_ns(frames_ns(static_cast<snd_pcm_sframes_t>(period_)));
        bool dry = false;
        if (!wait_for_room(dry)) return false;
        if (dry && (under_way || left < n)) ran_dry_in_tone(data, left);
        waited = true;
      } else if (!recover(static_cast<int>(r))) {
        return false;
      } else if (r == -EPIPE && (under_way || left < n)) {
        ran_dry_in_tone(data, left);
      }
    }
    return true;
  }

  // The queue is full: waits until the device has room for avail_min_
  // frames. A sound server's device may call itself ready as soon as it
  // has any room; the rest is then slept.
  // dry tells that the stream ran dry meanwhile (and was got going again).
  bool wait_for_room(bool& dry) {
    snd_pcm_t* pcm = pcm_.load();
    if (snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED && snd_pcm_start(pcm) < 0) return false;
    StallWatch watch;
    for (;;) {
      if (ending_) return false;
      const std::int64_t start = now_ns();
      const int r = snd_pcm_wait(pcm, static_cast<int>(kSliceNs / 1000000));
      if (r < 0) {
        dry = r == -EPIPE;
        return recover(r);
      }
      if (r > 0) break;
      if (!watch.count(kSliceNs, now_ns() - start)) return false;  // stalled
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    if (avail >= 0 && avail < static_cast<snd_pcm_sframes_t>(avail_min_)) {
      sleep_ns(frames_ns(static_cast<snd_pcm_sframes_t>(avail_min_) - avail));
    }
    return true;
  }

  // A stream paused between texts goes on; one that will not, or one that
  // ran dry or stopped, is got going again as after running dry.
  bool resume() {
    snd_pcm_t* pcm = pcm_.load();
    const bool was_paused = std::exchange(paused_, false);
    switch (snd_pcm_state(pcm)) {
      case SND_PCM_STATE_PAUSED:
        if (was_paused && snd_pcm_pause(pcm, 0) == 0) return true;
        return recover(-EPIPE);
      case SND_PCM_STATE_XRUN:
      case SND_PCM_STATE_SETUP:
        return recover(-EPIPE);
      case SND_PCM_STATE_SUSPENDED:
        return recover(-ESTRPIPE);
      default:
        return true;
    }
  }

  // Waits until at most keep frames are left to be heard; a stream not
  // started yet is started first. What is left is the device's delay, which
  // counts what a sound server holds as well, but never less than the
  // frames the device has not taken yet: a fresh stream behind a server's
  // silence mixed ahead reports a delay of 0 while its frames wait. Poll
  // only tells of room, so the excess over keep is slept (a millisecond at
  // least, a slice at most), then looked at again. A device that takes
  // nothing for the stall limit has failed.
  bool settle(snd_pcm_uframes_t keep, End end) {
    snd_pcm_t* pcm = pcm_.load();
    StallWatch watch;
    snd_pcm_sframes_t before = -1;
    for (;;) {
      if (ending_) return false;
      if (holding_ && platform::stop_asked() && !stop_as_asked(nullptr, 0)) return false;
      snd_pcm_sframes_t avail = 0;
      snd_pcm_sframes_t delay = 0;
      const int r = snd_pcm_avail_delay(pcm, &avail, &delay);
      // Ran dry: nothing is left to be heard. At a text's end the stream is
      // stopped (a sound server's plugin keeps serving one that ran dry): a
      // server's is replaced once the text's end is out, a card's left for
      // the next text to get going.
      if (r == -EPIPE && end == End::text) return snd_pcm_drop(pcm) >= 0;
      if (r < 0) return end == End::text ? r == -ESTRPIPE : recover(r);
      const snd_pcm_sframes_t untaken = static_cast<snd_pcm_sframes_t>(buffer_) - avail;
      const snd_pcm_sframes_t left = std::max(delay, untaken);
      if (left > 0 && snd_pcm_state(pcm) == SND_PCM_STATE_PREPARED) {
        if (snd_pcm_start(pcm) < 0) return false;
        continue;
      }
      auto over = left - static_cast<snd_pcm_sframes_t>(keep);
      if (over <= 0) return true;
      // A device that takes more ahead than the queue holds (a sink with a
      // large buffer that cannot rewind, taking up what it can at once)
      // has most of the queue in its own buffer, where the delay counts it:
      // while keying, the frames it has not taken yet are kept at reserve_
      // at least all the same, else it runs dry in the middle of a tone.
      if (end == End::element) {
        const auto spare = untaken - static_cast<snd_pcm_sframes_t>(reserve_);
        if (spare <= 0) return true;
        over = std::min(over, spare);
      }
      if (before < 0 || left < before) watch.progress();
      before = left;
      if (!sleep_counted(watch, std::clamp<std::int64_t>(frames_ns(over), 1000000, kSliceNs)))
        return false;
    }
  }

  // Hands n samples to the device. On a stream that the program's own
  // thread feeds, a copy of those it took is kept, to be taken back at
  // Ctrl-Z (stop_as_asked()); no other stream needs one.
  snd_pcm_sframes_t hand_over(snd_pcm_t* pcm, const std::int16_t* data, snd_pcm_uframes_t n) {
    const snd_pcm_sframes_t r = snd_pcm_writei(pcm, data, n);
    if (!own_thread_ || r <= 0) return r;
    const std::size_t size = written_.size();
    for (auto left = static_cast<std::size_t>(r); left > 0;) {
      const std::size_t piece = std::min(left, size - written_end_);
      std::copy_n(data, piece, written_.begin() + static_cast<std::ptrdiff_t>(written_end_));
      data += piece;
      left -= piece;
      written_end_ = (written_end_ + piece) % size;
    }
    return r;
  }

  // Ctrl-Z while a text is keyed on a stream that the program's own thread
  // feeds (PipeWire's plugin takes the frames in the program's time, a
  // server's cycle ahead of hearing them): once stopped, the stream would
  // hold its queue and, continued, go on with it at once, at full amplitude
  // in the middle of a tone. So before the program stops, what the device
  // has not taken yet is taken back but for a cycle: its first samples are
  // written again falling over an edge, then silence. Once the device has
  // taken the fall and a cycle of the silence, the stream is paused, the
  // silence it has not taken is taken back, and the rest of the text goes
  // in its place, a tone cut by the fall rising anew over an edge (and
  // with it the samples pending, when the rest is shorter than the edge).
  // Continued, the program un-pauses the stream. Nothing of the text is
  // lost or played twice; the stop comes at most about three cycles after
  // Ctrl-Z. False when the stream will not go on.
  bool stop_as_asked(std::int16_t* pending, std::size_t pending_n) {
    snd_pcm_t* pcm = pcm_.load();
    if (!can_pause_ || snd_pcm_state(pcm) != SND_PCM_STATE_RUNNING) {
      platform::take_stop();
    } else {
      std::vector<std::int16_t> rest;
      bool cut_in_tone = false;
      const bool faded = fade_out(pcm, rest, cut_in_tone);
      const bool paused = snd_pcm_pause(pcm, 1) == 0;
      if (paused) {
        std::vector<std::int16_t> untaken = take_back(pcm, written_.size());
        if (!faded) {
          cut_in_tone = sound_before_end();
          rest = std::move(untaken);
        }
      }
      if (cut_in_tone) rise_at_ = 0;
      shape(rest.data(), rest.size());
      if (pending != nullptr) shape(pending, pending_n);
      write_all(pcm, rest);
      if (ending_) return false;  // the run ends meanwhile: no stop on the way
      platform::take_stop();
      if (paused && snd_pcm_pause(pcm, 0) < 0 && !recover(-EPIPE)) return false;
    }
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm_.load());
    if (avail >= 0) {
      heard_by_ = now_ns() + frames_ns(static_cast<snd_pcm_sframes_t>(buffer_) - avail);
    }
    return true;
  }

  // The fall of stop_as_asked(): rest gets the frames after it that the
  // device has not taken, cut_in_tone whether the fall is in a tone. Then
  // waits, while the device takes the fall and a cycle of silence. False
  // when too little is queued to fade before the device takes it.
  bool fade_out(snd_pcm_t* pcm, std::vector<std::int16_t>& rest, bool& cut_in_tone) {
    const auto edge = static_cast<std::size_t>(synth::sample_count(synth::kEdgeMs, rate_));
    const auto cycle = static_cast<std::size_t>(synth::sample_count(kServerCycleMs, rate_));
    const snd_pcm_sframes_t rewindable = rewindable_now(pcm);
    if (rewindable < static_cast<snd_pcm_sframes_t>(cycle + edge)) return false;
    rest = take_back(pcm, static_cast<std::size_t>(rewindable) - cycle);
    if (rest.size() < edge) {
      write_all(pcm, rest);
      return false;
    }
    std::vector<std::int16_t> fall(edge + 2 * cycle, 0);
    for (std::size_t i = 0; i < edge; ++i) {
      cut_in_tone = cut_in_tone || rest[i] != 0;
      fall[i] = static_cast<std::int16_t>(
          std::lround(rest[i] * synth::rise(static_cast<std::int64_t>(edge - i),
                                            static_cast<std::int64_t>(edge))));
    }
    rest.erase(rest.begin(), rest.begin() + static_cast<std::ptrdiff_t>(edge));
    write_all(pcm, fall);
    StallWatch watch;
    while (!ending_) {
      const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
      const auto untaken = static_cast<snd_pcm_sframes_t>(buffer_) - avail;
      if (avail < 0 || untaken <= static_cast<snd_pcm_sframes_t>(cycle)) return true;
      if (!sleep_counted(watch, 1000000)) return true;
    }
    return true;
  }

  // Takes back up to most of the frames that the device has not taken, and
  // returns them, oldest first.
  std::vector<std::int16_t> take_back(snd_pcm_t* pcm, std::size_t most) {
    const std::size_t size = written_.size();
    const auto edge = static_cast<std::size_t>(synth::sample_count(synth::kEdgeMs, rate_));
    const snd_pcm_sframes_t rewindable = rewindable_now(pcm);
    if (rewindable <= 0) return {};
    const std::size_t wanted = std::min({static_cast<std::size_t>(rewindable), most, size - edge});
    const snd_pcm_sframes_t back = snd_pcm_rewind(pcm, static_cast<snd_pcm_uframes_t>(wanted));
    if (back <= 0) return {};
    const auto n = static_cast<std::size_t>(back);
    std::vector<std::int16_t> frames(n);
    const std::size_t from = (written_end_ + size - n) % size;
    for (std::size_t i = 0; i < n; ++i) frames[i] = written_[(from + i) % size];
    written_end_ = from;
    return frames;
  }

  // The frames that the device has not taken yet, as it tells now: the
  // figure kept from the last look at its position may be a wait old.
  static snd_pcm_sframes_t rewindable_now(snd_pcm_t* pcm) {
    const snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
    return avail < 0 ? avail : snd_pcm_rewindable(pcm);
  }

  // Whether the last half cycle of the frames handed over, before any
  // taken back, holds sound: a pause is silence throughout, and a sine's
  // zero crossings are single samples.
  bool sound_before_end() const {
    const std::size_t size = written_.size();
    const auto half_cycle = static_cast<std::size_t>(synth::sample_count(1, rate_) / 2);
    for (std::size_t i = 1; i <= half_cycle; ++i) {
      if (written_[(written_end_ + size - i) % size] != 0) return true;
    }
    return false;
  }

  // Hands over all of frames that the device has room for.
  void write_all(snd_pcm_t* pcm, const std::vector<std::int16_t>& frames) {
    for (std::size_t done = 0; done < frames.size();) {
      const snd_pcm_sframes_t r = hand_over(pcm, frames.data() + done, frames.size() - done);
      if (r <= 0) return;
      done += static_cast<std::size_t>(r);
    }
  }

  // Stops held while a text was keyed go as asked from now on.
  void let_stops_go() {
    hold_asked_ = false;
    if (std::exchange(holding_, false)) platform::release_stops();
  }

  std::int64_t frames_ns(snd_pcm_sframes_t frames) const {
    return static_cast<std::int64_t>(frames) * 1000000000 / rate_;
  }

  // Recovers from running dry or a suspend; anything else is a failure.
  // A sound server's stream that ran dry is replaced by a fresh one opened
  // beside it: preparing it again would make the server's plugin close the
  // server's stream before it opens the next, and a server left without
  // any stream mixes silence ahead (PulseAudio up to 2 s) that the next
  // stream must wait behind. Any other device, or one that will not open
  // twice, is prepared again.
  bool recover(int error) {
    if (error != -EPIPE && error != -ESTRPIPE) return false;
    snd_pcm_t* pcm = pcm_.load();
    if (error == -EPIPE && snd_pcm_type(pcm) == SND_PCM_TYPE_IOPLUG) {
      const std::string reason = given_up_;
      int open_error = 0;
      if (snd_pcm_t* fresh = open_configured(open_error)) {
        snd_pcm_t* unused = fresh;  // the fresh one if the run is ending
        {
          const std::lock_guard lock(handle_);
          if (!ending_) unused = pcm_.exchange(fresh);
        }
        snd_pcm_close(unused);
        return unused != fresh;
      }
      given_up_ = reason;
    }
    return snd_pcm_recover(pcm, error, 1) >= 0;
  }

  std::string device_;
  std::string given_up_;  // the set-up step that failed, and its error
  TimedSound timed_;      // the rhythm while no device plays
  std::atomic<State> state_{State::closed};
  std::atomic<snd_pcm_t*> pcm_{nullptr};
  std::atomic<bool> in_device_{false};
  std::atomic<bool> ending_{false};
  std::mutex handle_;  // held by drop() and by the main thread while it swaps the handle
  unsigned rate_ = kRate;
  snd_pcm_uframes_t buffer_ = 0;
  snd_pcm_uframes_t period_ = 0;
  snd_pcm_uframes_t avail_min_ = 0;
  snd_pcm_uframes_t keep_ = 0;
  snd_pcm_uframes_t reserve_ = 0;  // the least not yet taken by the device while keying
  bool can_pause_ = false;
  bool own_thread_ = false;            // the device takes the frames in the program's own thread
  bool holding_ = false;               // Ctrl-Z held off while a text is keyed
  bool hold_asked_ = false;            // holding asked for in this text
  bool paused_ = false;                // paused between texts
  bool in_tone_ = false;               // the element being written is a tone
  std::int64_t rise_at_ = -1;          // the sample of a fresh rise next shaped; -1: none
  std::int64_t heard_by_ = 0;          // when what was written will have been heard, at the soonest
  std::int64_t after_tone_ = 0;        // frames of silence played since the last tone
  std::vector<std::int16_t> written_;  // the last frames handed over, in a ring
  std::size_t written_end_ = 0;        // where the next one goes
};

}  // namespace

std::unique_ptr<AlsaSound> make_alsa_sound(const std::string& device) {
  return std::make_unique<PcmSound>(device);
}

}  // namespace dotra::sound
