// Whole-process benchmark of keying over a text that lasts one minute at a
// dot time of 50 ms:
// - rhythm error in samples, from the WAV file that ALSA's file plugin
//   records (every tone's onset and end against the ideal, and the total);
// - wall time of the run against the ideal sum of all tones and pauses, and
//   the CPU time used meanwhile, without a sound device (timed waits) and,
//   when an ALSA configuration is given, on the device it names (one that
//   plays in real time, such as a sound server's null sink).
//   sound_bench [ALSA-configuration-file]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "encoder/alphabet.hpp"
#include "platform/linux/tone_synth.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/text.hpp"
#include "tests/support/wav.hpp"

namespace t = dotra::testing;

namespace {

constexpr std::int64_t kDotMs = 50;
constexpr std::int64_t kMinute = 60000;

struct Text {
  std::string text;
  std::vector<std::string_view> codes;
  std::int64_t ideal_ms = 0;
};

// "paris_" again and again until it lasts a minute.
Text minute_text() {
  Text t;
  const std::string word = "paris_";
  for (std::size_t i = 0; t.ideal_ms < kMinute; ++i) {
    const char c = word[i % word.size()];
    const std::string_view code = *dotra::encoder::code_of(c);
    t.text += c;
    t.codes.push_back(code);
    for (const char e : code) t.ideal_ms += (e == '-' ? 3 : 1) * kDotMs + kDotMs;
    t.ideal_ms += 2 * kDotMs;  // the character gap is 3, one of them counted above
  }
  return t;
}

// Runs the Encoder on the texts after the dot time, in home as HOME.
t::RunResult run(const t::TempDir& home, const std::string& texts,
                 std::function<void(const std::string&)> on_output = {}) {
  t::RunOptions options;
  options.input = std::to_string(kDotMs) + "\n" + texts;
  options.on_output = std::move(on_output);
  options.directory = home.path();
  options.environment = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config")};
  options.timeout = std::chrono::milliseconds(3 * kMinute);
  return t::run_program(t::encoder_path(), options);
}

// Where the tone's first and last sound lie inside its samples.
std::pair<std::int64_t, std::int64_t> edge_lags(unsigned rate) {
  const std::int64_t n = dotra::platform::synth::sample_count(kDotMs, rate);
  dotra::platform::synth::Tone tone(n, rate);
  std::vector<std::int16_t> s(static_cast<std::size_t>(n));
  tone.next(s);
  const auto first = std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; }) - s.begin();
  const auto last = std::find_if(s.rbegin(), s.rend(), [](std::int16_t v) { return v != 0; }) - s.rbegin();
  return {first, last};
}

void rhythm(const Text& text) {
  t::TempDir home;
  home.write(".asoundrc", t::wav_file_device(home.file("out.wav")));
  const t::RunResult r = run(home, text.text + "\n");
  const auto wav = t::read_wav(home.file("out.wav"));
  if (!wav) {
    std::printf("rhythm: no WAV recorded (exit %d)\n", r.exit_status);
    return;
  }
  const auto ideal = t::ideal_rhythm(text.codes, kDotMs, wav->rate);
  std::vector<t::Segment> tones;
  std::int64_t loud_in_gaps = 0;
  for (const t::Segment& s : ideal) {
    if (s.tone) {
      tones.push_back(s);
      continue;
    }
    for (std::int64_t i = s.begin; i < s.end && i < static_cast<std::int64_t>(wav->samples.size()); ++i) {
      loud_in_gaps += wav->samples[static_cast<std::size_t>(i)] != 0;
    }
  }
  const auto heard = t::find_tones(wav->samples, 48);
  const auto [on, off] = edge_lags(wav->rate);
  std::int64_t worst = 0;
  for (std::size_t i = 0; i < std::min(heard.size(), tones.size()); ++i) {
    worst = std::max(worst, std::abs(heard[i].begin - (tones[i].begin + on)));
    worst = std::max(worst, std::abs(heard[i].end - (tones[i].end - off)));
  }
  const auto total = static_cast<std::int64_t>(wav->samples.size());
  std::printf("rhythm (ALSA file plugin, %u Hz): %zu tones heard of %zu, worst onset/end error %lld samples,"
              " total %lld samples against %lld (error %lld), %lld non-zero samples in gaps\n",
              wav->rate, heard.size(), tones.size(), static_cast<long long>(worst),
              static_cast<long long>(total), static_cast<long long>(ideal.back().end),
              static_cast<long long>(total - ideal.back().end), static_cast<long long>(loud_in_gaps));
  std::printf("CPU for one minute of sound made (file plugin, no waiting): %.1f ms (%.3f %% of the minute)\n",
              static_cast<double>(r.cpu.count()) / 1000.0,
              100.0 * static_cast<double>(r.cpu.count()) / 1000.0 / static_cast<double>(text.ideal_ms));
}

// The whole run, and the keying of the text alone: a first text of one
// letter opens the device, then the second text is timed from its first
// progress mark to its totals line.
void timing(const char* name, const Text& text, const std::string& asoundrc) {
  t::TempDir home;
  if (!asoundrc.empty()) home.write(".asoundrc", asoundrc);
  const t::RunResult whole = run(home, text.text + "\n");
  const double wall_ms = static_cast<double>(whole.wall.count()) / 1000.0;
  std::printf("%s, whole run: wall %.1f ms against ideal %lld ms (ratio %.4f), CPU %.1f ms (%.3f %% of the wall"
              " time), exit %d, stderr before the report: %s\n",
              name, wall_ms, static_cast<long long>(text.ideal_ms), wall_ms / static_cast<double>(text.ideal_ms),
              static_cast<double>(whole.cpu.count()) / 1000.0,
              100.0 * static_cast<double>(whole.cpu.count()) / 1000.0 / wall_ms, whole.exit_status,
              whole.err.rfind("iolib: ", 0) == 0 ? "nothing" : "SOMETHING");

  t::TempDir warm;
  if (!asoundrc.empty()) warm.write(".asoundrc", asoundrc);
  // From the second text's first "#" to its totals line.
  const std::string totals = t::cp866("Всего символов");
  std::chrono::steady_clock::time_point start{};
  std::chrono::steady_clock::time_point end{};
  run(warm, "e\n" + text.text + "\n", [&](const std::string& out) {
    const auto now = std::chrono::steady_clock::now();
    if (start == decltype(start){} && std::count(out.begin(), out.end(), '#') >= 2) start = now;
    if (end == decltype(end){} && out.find(totals, out.find(totals) + 1) != std::string::npos) end = now;
  });
  const double keying_ms = std::chrono::duration<double, std::milli>(end - start).count();
  std::printf("%s, keying the text alone, after a first text: wall %.1f ms against ideal %lld ms (ratio %.4f)\n", name,
              keying_ms, static_cast<long long>(text.ideal_ms), keying_ms / static_cast<double>(text.ideal_ms));
}

}  // namespace

int main(int argc, char** argv) {
  const Text text = minute_text();
  std::printf("text: %zu characters, ideal %lld ms at a dot time of %lld ms\n", text.text.size(),
              static_cast<long long>(text.ideal_ms), static_cast<long long>(kDotMs));
  rhythm(text);
  timing("no device (timed waits)", text, "");
  if (argc > 1) {
    std::ifstream in(argv[1]);
    std::stringstream config;
    config << in.rdbuf();
    timing(argv[1], text, config.str());
  }
}
