// The Encoder's sound end to end: ALSA's file plugin records what is played
// into a WAV file without any sound card, either taking it all at once or
// paced as a sound card would take it (an LD_PRELOAD library that also logs
// what the program does with the stream); without a device (or with one
// that fails) keying keeps its time by waits and the dialogue stays the
// same.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"
#include "support/wav.hpp"

using dotra::testing::RunResult;
using dotra::testing::Segment;
using dotra::testing::TempDir;

namespace {

constexpr unsigned kRate = 48000;
constexpr std::int64_t kEdge = 240;  // 5 ms at 48000 Hz
// At a tone's ends the edge keeps the first and last few samples at zero.
constexpr std::int64_t kOnsetTolerance = 12;
constexpr std::int64_t kMinSilence = 48;  // 1 ms: far more than a sine's zero crossing

const std::string kEndOfInput = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$";

// The Encoder in dir, which is also its HOME (and so holds its ALSA
// configuration), on the text lines after the dot time.
dotra::testing::RunOptions in_home(const TempDir& dir, const std::string& dot_time,
                                   const std::string& text) {
  dotra::testing::RunOptions options;
  options.input = dot_time + "\n" + text + "\n";
  options.directory = dir.path();
  options.environment = dotra::testing::home_environment(dir.path());
  return options;
}

RunResult run_encoder(const TempDir& dir, const std::string& dot_time, const std::string& text) {
  return dotra::testing::run_program(dotra::testing::encoder_path(), in_home(dir, dot_time, text));
}

// The same with the stream paced in real time, and its log in dir/log.
RunResult run_paced(const TempDir& dir, const std::string& dot_time, const std::string& text) {
  auto options = in_home(dir, dot_time, text);
  options.environment.insert(
      options.environment.end(),
      {std::string("LD_PRELOAD=") + DOTRA_PACED_ALSA, "PACED_ALSA_LOG=" + dir.file("log"),
       // A sanitized program finds the library loaded before its runtime.
       "ASAN_OPTIONS=verify_asan_link_order=0"});
  return dotra::testing::run_program(dotra::testing::encoder_path(), options);
}

// Tones with no silence between them sound as one stretch.
std::vector<Segment> sounding(const std::vector<Segment>& rhythm) {
  std::vector<Segment> out;
  bool joined = false;
  for (const Segment& s : rhythm) {
    if (!s.tone || s.length() == 0) {
      joined = false;
      continue;
    }
    if (joined) {
      out.back().end = s.end;
    } else {
      out.push_back(s);
    }
    joined = true;
  }
  return out;
}

// Samples that are exactly the codes keyed at the dot time: each tone and
// gap its exact number of samples, each tone 1000 Hz at full amplitude
// between its edges.
void expect_text_samples(const std::vector<std::int16_t>& s,
                         const std::vector<std::string_view>& codes, std::int64_t dot_ms = 50) {
  const auto ideal = dotra::testing::ideal_rhythm(codes, dot_ms, kRate);
  ASSERT_EQ(static_cast<std::int64_t>(s.size()), ideal.back().end);

  for (const Segment& part : ideal) {
    const auto at = [&s](std::int64_t i) { return int{s[static_cast<std::size_t>(i)]}; };
    if (!part.tone) {
      for (std::int64_t i = part.begin; i < part.end; ++i) ASSERT_EQ(at(i), 0) << "gap at " << i;
      continue;
    }
    EXPECT_LE(std::abs(at(part.begin)), 1) << part.begin;
    EXPECT_LE(std::abs(at(part.end - 1)), 1) << part.end;
    // Between the edges: 1000 Hz at full amplitude.
    const std::int64_t from = part.begin + kEdge;
    const std::int64_t to = part.end - kEdge;
    const std::int64_t cycles = (to - from) * 1000 / kRate;
    const std::int64_t changes = dotra::testing::sign_changes(s, from, to);
    EXPECT_GE(changes, 2 * cycles - 2) << part.begin;
    EXPECT_LE(changes, 2 * cycles + 2) << part.begin;
    int peak = 0;
    for (std::int64_t i = from; i < to; ++i) peak = std::max(peak, std::abs(at(i)));
    EXPECT_EQ(peak, 16384);
  }

  // What a listener hears: the same number of stretches of sound, each
  // within the edge's silent samples of where it belongs.
  const auto heard = dotra::testing::find_tones(s, kMinSilence);
  const auto expected = sounding(ideal);
  ASSERT_EQ(heard.size(), expected.size());
  for (std::size_t i = 0; i < heard.size(); ++i) {
    EXPECT_GE(heard[i].begin, expected[i].begin) << i;
    EXPECT_LE(heard[i].begin, expected[i].begin + kOnsetTolerance) << i;
    EXPECT_LE(heard[i].end, expected[i].end) << i;
    EXPECT_GE(heard[i].end, expected[i].end - kOnsetTolerance) << i;
  }
}

struct SoundCase {
  const char* text;  // one line or more
  std::vector<std::string_view> codes;
};

void PrintTo(const SoundCase& c, std::ostream* os) {
  std::string lines = c.text;
  std::replace(lines.begin(), lines.end(), '\n', '|');
  *os << '"' << lines << '"';
}

// Each case taken at once and paced.
class SoundFile : public ::testing::TestWithParam<std::tuple<SoundCase, bool>> {};

TEST_P(SoundFile, EveryToneAndGapIsItsExactNumberOfSamples) {
  const auto& [sound_case, paced] = GetParam();
  TempDir dir;
  dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
  const RunResult run =
      paced ? run_paced(dir, "50", sound_case.text) : run_encoder(dir, "50", sound_case.text);
  EXPECT_EQ(run.exit_status, 24);
  EXPECT_BYTES(dotra::testing::first_line(run.err), kEndOfInput);

  const auto wav = dotra::testing::read_wav(dir.file("out.wav"));
  ASSERT_TRUE(wav.has_value()) << "no complete WAV file";
  ASSERT_EQ(wav->rate, kRate);
  expect_text_samples(wav->samples, sound_case.codes);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, SoundFile,
    ::testing::Combine(
        ::testing::Values(SoundCase{"sos", {"...", "---", "..."}},
                          // Two unlisted signals and a letter back to back: no gap at all.
                          SoundCase{"e##t", {".", "*", "*", "-"}},
                          // The stream waits between texts, one ending in a
                          // tone, the others in a pause: nothing is lost and
                          // nothing added.
                          SoundCase{"e#\nsos\nt\nie",
                                    {".", "*", "...", "---", "...", "-", "..", "."}}),
        ::testing::Bool()));

// Paced as a sound card would take it, the stream holds at most 150 ms
// while a text is keyed, so each "#" comes at most that much ahead of its
// character's sound; a text ends (its totals follow) only once its last
// tone has been heard, down to its falling edge, and its last pause but
// for 10 ms; then the stream is paused until the next text's first tone.
TEST(PacedSound, MarksLeadTheSoundByTheQueueAndATextEndsOnceHeard) {
  struct Case {
    const char* texts;
    std::int64_t most_left_at_end;  // frames
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      // Each text ends in a character gap: 10 ms of it may be left.
      {"sos\nme",
       480,
       {"text", "#", "#", "#", "pause 1", "text", "#", "pause 0", "#", "pause 1", "text"}},
      // Each ends in the unlisted signal: its falling edge may be left.
      {"#\ne#", 240, {"text", "#", "pause 1", "text", "#", "pause 0", "#", "pause 1", "text"}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
    const RunResult run = run_paced(dir, "50", c.texts);
    EXPECT_EQ(run.exit_status, 24) << c.texts;
    // The log in short: "#", the pauses, and "text" for other output.
    std::vector<std::string> steps;
    std::int64_t ahead = 0;    // the most queued when a "#" was written
    std::int64_t at_end = -1;  // the most queued when a text's output went on
    bool keyed = false;        // a "#" since the last other output
    std::istringstream log(dir.read("log"));
    for (std::string line; std::getline(log, line);) {
      std::istringstream in(line);
      std::string what;
      in >> what;
      std::string step = "text";
      std::int64_t queued = 0;
      if (what == "pause") {
        int enable = 0;
        in >> enable >> queued;
        step = "pause " + std::to_string(enable);
        if (enable == 1) at_end = std::max(at_end, queued);
      } else {
        std::string bytes;
        in >> queued;
        std::getline(in, bytes);
        if (bytes == " #") {
          step = "#";
          ahead = std::max(ahead, queued);
          keyed = true;
        } else if (keyed) {
          at_end = std::max(at_end, queued);
          keyed = false;
        }
      }
      if (step != "text" || steps.empty() || steps.back() != "text") steps.push_back(step);
    }
    EXPECT_EQ(steps, c.steps) << c.texts;
    EXPECT_LE(ahead, 7200) << c.texts;  // 150 ms at 48000 Hz
    EXPECT_GE(at_end, 0) << c.texts;
    EXPECT_LE(at_end, c.most_left_at_end) << c.texts;
  }
}

TEST(SoundFile, NoDurationNeverOpensTheDevice) {
  for (const char* dot_time : {"0", "-50"}) {
    TempDir dir;
    dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
    const RunResult run = run_encoder(dir, dot_time, "sos");
    EXPECT_EQ(run.exit_status, 24) << dot_time;
    EXPECT_BYTES(dotra::testing::first_line(run.err), kEndOfInput) << dot_time;
    EXPECT_FALSE(std::filesystem::exists(dir.file("out.wav"))) << dot_time;
  }
}

// The device is opened once a dot time with a duration has been read,
// before the first text, so that the first tone does not wait for it.
TEST(SoundFile, APositiveDotTimeOpensTheDeviceBeforeTheFirstText) {
  struct Case {
    const char* dot_time;
    bool opened;
  };
  for (const Case& c :
       {Case{.dot_time = "50", .opened = true}, Case{.dot_time = "1", .opened = true},
        Case{.dot_time = "0", .opened = false}, Case{.dot_time = "-50", .opened = false}}) {
    TempDir dir;
    dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
    auto options = in_home(dir, c.dot_time, "");
    options.input = std::string(c.dot_time) + "\n";  // the input ends at the text prompt
    const RunResult run = dotra::testing::run_program(dotra::testing::encoder_path(), options);
    EXPECT_EQ(run.exit_status, 24) << c.dot_time;
    EXPECT_BYTES(dotra::testing::first_line(run.err), kEndOfInput) << c.dot_time;
    const auto wav = dotra::testing::read_wav(dir.file("out.wav"));
    EXPECT_EQ(wav.has_value(), c.opened) << c.dot_time;
    if (wav) {
      EXPECT_TRUE(wav->samples.empty()) << c.dot_time;
    }
  }
}

// A device's own code may write to descriptor 2 at any time, as a sound
// server's client library does with its troubles; here the device pipes
// what it plays to a command that does so. Only the report reaches the
// standard error stream, and the sound is played all the same.
TEST(SoundFile, WhatTheDeviceWritesToStandardErrorNeverReachesIt) {
  struct Case {
    const char* name;
    const char* command;
  };
  const Case cases[] = {
      {"at the opening", "echo noise at the opening >&2; cat > /dev/null"},
      {"while playing", "head -c 4800 > /dev/null; echo noise while playing >&2; cat > /dev/null"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write(".asoundrc",
              std::string("pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"|sh -c '") +
                  c.command + "; echo played > " + dir.file("played") +
                  "'\"\n  format \"raw\"\n}\n");
    const RunResult run = run_encoder(dir, "20", "sos");
    EXPECT_EQ(run.exit_status, 24) << c.name;
    EXPECT_EQ(run.err.rfind(kEndOfInput + "\r\n", 0), 0u) << c.name << ":\n" << run.err;
    EXPECT_EQ(run.err.find("noise"), std::string::npos) << c.name << ":\n" << run.err;
    EXPECT_BYTES(dir.read("played"), "played\n") << c.name;
  }
}

// A control event ends the run without waiting for the device; the device
// is closed on the way, so that what it recorded is complete.
TEST(SoundFile, ControlEventAtThePromptClosesTheDevice) {
  TempDir dir;
  dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
  auto options = in_home(dir, "50", "sos");
  const std::string prompt = dotra::testing::dialogue::text_prompt() + "\r\n";
  options.interrupt = dotra::testing::RunOptions::Interrupt{
      .signals = {SIGINT}, .after = prompt, .count = 2, .on_stderr = false, .when_reading = true};
  const RunResult run = dotra::testing::run_program(dotra::testing::encoder_path(), options);
  EXPECT_BYTES(run.err, "iolib: error (200): program aborting due to control-C event\r\n");
  EXPECT_EQ(run.exit_status, 0);
  const auto wav = dotra::testing::read_wav(dir.file("out.wav"));
  ASSERT_TRUE(wav.has_value()) << "no complete WAV file";
  EXPECT_EQ(wav->samples.size(), 30u * 2400);  // 30 dot times of 50 ms
}

// Without a sound device, or with a device whose every write fails, keying
// takes timed waits: the same dialogue and file, nothing from ALSA on the
// standard error stream, and no tone or pause cut short.
TEST(SoundFallback, KeepsTimeSilentlyWithoutAWorkingDevice) {
  TempDir recorded;
  recorded.write(".asoundrc", dotra::testing::wav_file_device(recorded.file("out.wav")));
  const RunResult reference = run_encoder(recorded, "20", "sos");
  ASSERT_EQ(reference.exit_status, 24);

  struct Setting {
    const char* name;
    std::string asoundrc;  // empty: none, ALSA's own default device
    std::chrono::milliseconds at_least;
  };
  // 30 dot times of 20 ms are waited in full. A device that fails may take
  // a buffer (250 ms) before it reports its first failure, and here its null
  // slave takes that at once: a lower bound only.
  std::vector<Setting> settings = {
      {"missing card", "pcm.!default {\n  type hw\n  card 31\n}\n", std::chrono::milliseconds(600)},
      {"failing device", dotra::testing::wav_file_device("/dev/full"),
       std::chrono::milliseconds(600 - 250)},
  };
  // On a machine without a sound card the default device itself is missing;
  // elsewhere it would play aloud.
  if (!std::filesystem::exists("/dev/snd")) {
    settings.push_back({"no configuration, no sound card", "", std::chrono::milliseconds(600)});
  }
  for (const Setting& setting : settings) {
    TempDir dir;
    if (!setting.asoundrc.empty()) dir.write(".asoundrc", setting.asoundrc);
    const auto start = std::chrono::steady_clock::now();
    const RunResult run = run_encoder(dir, "20", "sos");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(run.exit_status, 24) << setting.name;
    EXPECT_BYTES(run.out, reference.out) << setting.name;
    EXPECT_BYTES(dir.read("dotra_out.txt"), recorded.read("dotra_out.txt")) << setting.name;
    EXPECT_EQ(run.err.rfind(kEndOfInput + "\r\n", 0), 0u) << setting.name << ":\n" << run.err;
    EXPECT_GE(elapsed, setting.at_least) << setting.name;
  }
}

// A user at the terminal learns, once, why the keying is silent; with
// standard error redirected the run says nothing of it there, as scripts
// take the first line of standard error for the report.
TEST(SoundFallback, TellsATerminalOnceThatTheDeviceCannotBeOpened) {
  const std::string no_sound =
      "dotra_out: no sound: the ALSA device \"default\" cannot be opened (No such file or "
      "directory); the rhythm is kept without sound\r\n";
  const std::string start = std::string(27, ' ') + "dotra project - Morse code for study\r\n \r\n" +
                            std::string(dotra::testing::dialogue::utf8::kDotTimePrompt) + "20\n";
  const std::string prompt = std::string(dotra::testing::dialogue::utf8::kTextPrompt) + "\r\n";
  const std::string pass = std::string(dotra::testing::dialogue::utf8::kTotalsCaption) +
                           "    1\r\n" + std::string(dotra::testing::dialogue::utf8::kFileMessage) +
                           "\r\n\r\n \r\n";
  const std::string dialogue = prompt + "e\n# \r\n" + pass + prompt + "t\n# \r\n" + pass + prompt;
  for (const bool error_on_pipe : {false, true}) {
    SCOPED_TRACE(error_on_pipe ? "standard error on a pipe" : "standard error at the terminal");
    TempDir dir;
    dir.write(".asoundrc", "pcm.!default {\n  type hw\n  card 31\n}\n");
    dotra::testing::TerminalOptions options;
    options.directory = dir.path();
    options.environment = dotra::testing::home_environment(dir.path());
    options.environment.push_back("LANG=C.UTF-8");
    options.error_on_pipe = error_on_pipe;
    dotra::testing::TerminalSession terminal(dotra::testing::encoder_path(), options);
    ASSERT_TRUE(terminal.converse({
        {std::string(dotra::testing::dialogue::utf8::kDotTimePrompt), "20\n"},
        {prompt, "e\n"},
        {pass + prompt, "t\n"},
        {pass + prompt, "\x04"},
    })) << terminal.screen();
    EXPECT_EQ(terminal.wait_exit(), 24);
    const std::string report = kEndOfInput + "\r\n";
    const std::string& screen = terminal.screen();
    if (error_on_pipe) {
      EXPECT_BYTES(screen, start + dialogue);
      EXPECT_EQ(terminal.error_output().rfind(report, 0), 0u) << terminal.error_output();
    } else {
      EXPECT_BYTES(screen.substr(0, screen.find(report)), start + no_sound + dialogue);
    }
    EXPECT_BYTES(dir.read("dotra_out.txt"), " e\r\n.  \r\n \r\n t\r\n-  \r\n \r\n");
  }
}

// The device of the scripted stand-in: it runs dry, is suspended or fails
// where its script says, in a time that passes only while the program sleeps
// or waits on it, so that each run takes the same turns. The program opens
// ALSA's null device under it.
struct ScriptedRun {
  RunResult run;
  std::vector<std::int16_t> samples;  // every one a stream took, in order
  std::string log;
};

ScriptedRun run_scripted(const std::string& script, const std::string& texts,
                         std::optional<dotra::testing::RunOptions::Interrupt> interrupt = {},
                         const std::string& dot_time = "20") {
  TempDir dir;
  dir.write(".asoundrc", "pcm.!default {\n  type null\n}\n");
  auto options = in_home(dir, dot_time, texts);
  options.interrupt = std::move(interrupt);
  options.environment.insert(
      options.environment.end(),
      {std::string("LD_PRELOAD=") + DOTRA_SCRIPTED_ALSA, "SCRIPTED_ALSA=" + script,
       "SCRIPTED_ALSA_LOG=" + dir.file("log"), "SCRIPTED_ALSA_SAMPLES=" + dir.file("samples"),
       "ASAN_OPTIONS=verify_asan_link_order=0"});
  ScriptedRun r{dotra::testing::run_program(dotra::testing::encoder_path(), options), {}, ""};
  r.log = dir.read("log");
  const std::string raw = dir.read("samples");
  r.samples.resize(raw.size() / 2);
  std::memcpy(r.samples.data(), raw.data(), r.samples.size() * 2);
  return r;
}

// The log in short and what it tells of the queue.
struct ScriptedLog {
  std::string steps;          // each call but writei, start and wake; "#" and "text" for output
  std::vector<long> wake;     // each stream's avail_min
  long most_ahead = -1;       // the most queued when a "#" was written
  std::vector<long> at_end;   // queued as each text's end was written
  std::vector<long> mark_ms;  // the device's time of each "#"
  std::vector<long> end_ms;   // and of each text's end
  int writes = 0;
};

ScriptedLog read_log(const std::string& log) {
  ScriptedLog r;
  std::string last;
  bool keyed = false;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string what;
    words >> what;
    std::string step = line;
    if (what == "writei") {
      ++r.writes;
      continue;
    }
    if (what == "start") continue;
    if (what == "error") {
      if (last == "error") continue;  // a line's bytes may come in more than one write
      step = "error";
    }
    if (what == "wake") {
      long stream = 0;
      long frames = 0;
      words >> stream >> frames;
      r.wake.push_back(frames);
      continue;
    }
    if (what == "pause") step = line.substr(0, line.rfind(' '));
    if (what == "console") {
      long queued = 0;
      long ms = 0;
      std::string bytes;
      words >> queued >> ms;
      std::getline(words, bytes);
      step = "text";
      if (bytes == " #") {
        step = "#";
        r.most_ahead = std::max(r.most_ahead, queued);
        r.mark_ms.push_back(ms);
        keyed = true;
      } else if (keyed) {
        r.at_end.push_back(queued);
        r.end_ms.push_back(ms);
        keyed = false;
      }
      if (step == "text" && last == "text") continue;
    }
    r.steps += (r.steps.empty() ? "" : ", ") + step;
    last = step;
  }
  return r;
}

// The dialogue of every scripted run: that of a device that takes it all.
const RunResult& reference_run() {
  static const RunResult reference = [] {
    TempDir dir;
    dir.write(".asoundrc", dotra::testing::wav_file_device(dir.file("out.wav")));
    return run_encoder(dir, "20", "sos\ne#");
  }();
  return reference;
}

const std::vector<std::string_view> kScriptedCodes = {"...", "---", "...", ".", "*"};

// Whatever befalls the stream, the text goes on exactly: every sample taken
// once, in order, by this stream or the one that replaced it. A card's
// stream is prepared again; a sound server's that ran dry is replaced by one
// opened beside it, the old one closed at once, and one suspended is
// prepared again. A card's stream paused between texts goes on by
// un-pausing; a server's is stopped at each text's end, once all of a last
// tone has been heard, and replaced once the end has been written.
// Each "#" is written before its character is keyed, and a text's end once
// it has been heard; the run's report goes out before the device is
// stopped.
TEST(ScriptedSound, EveryRecoveryGoesOnWithTheTextExactInSamples) {
  struct Case {
    const char* name;
    const char* script;
    const char* steps;
  };
  const Case cases[] = {
      {"a card that never runs dry", "",
       "text, open 1, text, #, #, #, pause 1 1, text, #, pause 1 0, #, pause 1 1, text, error, "
       "drop 1, "
       "close 1"},
      {"a server's stream, replaced at each text's end", "ioplug",
       "text, open 1, text, #, #, #, drop 1, text, open 2, close 1, #, #, xrun 2, drop 2, "
       "text, open 3, close 2, error, drop 3, close 3"},
      {"a card, dry after the program was stopped", "dry@#2",
       "text, open 1, text, #, #, dry 1, recover 1 -32, prepare 1, #, pause 1 1, text, #, "
       "pause 1 0, #, pause 1 1, text, error, drop 1, close 1"},
      {"a server, dry after the program was stopped", "ioplug dry@#2",
       "text, open 1, text, #, #, dry 1, open 2, close 1, #, drop 2, text, open 3, close 2, "
       "#, #, xrun 3, drop 3, text, open 4, close 3, error, drop 4, close 4"},
      {"a card, dry in the middle of a character", "dry@w5",
       "text, open 1, text, #, dry 1, recover 1 -32, prepare 1, #, #, pause 1 1, text, #, "
       "pause 1 0, #, pause 1 1, text, error, drop 1, close 1"},
      {"a server, dry in the middle of a character", "ioplug dry@w5",
       "text, open 1, text, #, dry 1, open 2, close 1, #, #, drop 2, text, open 3, close 2, "
       "#, #, xrun 3, drop 3, text, open 4, close 3, error, drop 4, close 4"},
      // Its last frames taken ahead: stopped at the text's end, got going
      // by the next text; a server's is replaced once the text's end has
      // been written, before the next text is read, so that the next text
      // finds a fresh stream ready.
      {"a card, dry at the text's end", "dry@q1024",
       "text, open 1, text, #, #, #, dry 1, drop 1, text, #, recover 1 -32, prepare 1, #, "
       "pause 1 1, text, error, drop 1, close 1"},
      {"a server, dry at the text's end", "ioplug dry@q1024",
       "text, open 1, text, #, #, #, dry 1, drop 1, text, open 2, close 1, #, #, xrun 2, "
       "drop 2, text, open 3, close 2, error, drop 3, close 3"},
      {"a card that cannot pause, dry between texts", "no-pause dry@e1",
       "text, open 1, text, #, #, #, text, dry 1, #, recover 1 -32, prepare 1, #, text, "
       "error, drop 1, close 1"},
      {"a server's stopped stream, dry between texts", "ioplug dry@e1",
       "text, open 1, text, #, #, #, drop 1, text, dry 1, open 2, close 1, #, #, xrun 2, "
       "drop 2, text, open 3, close 2, error, drop 3, close 3"},
      {"a card suspended in the middle of a text", "suspend@#2",
       "text, open 1, text, #, #, suspend 1, recover 1 -86, resume 1, prepare 1, #, pause 1 1, "
       "text, #, pause 1 0, #, pause 1 1, text, error, drop 1, close 1"},
      {"a server suspended in a write", "ioplug suspend@w5",
       "text, open 1, text, #, suspend 1, recover 1 -86, resume 1, prepare 1, #, #, drop 1, "
       "text, open 2, close 1, #, #, xrun 2, drop 2, text, open 3, close 2, error, drop 3, "
       "close 3"},
      {"a server suspended at the text's end", "ioplug suspend@q1024",
       "text, open 1, text, #, #, #, suspend 1, text, #, recover 1 -86, resume 1, prepare 1, "
       "#, xrun 1, drop 1, text, open 2, close 1, error, drop 2, close 2"},
      {"a card suspended while paused", "suspend@e1",
       "text, open 1, text, #, #, #, pause 1 1, text, suspend 1, #, recover 1 -86, resume 1, "
       "prepare 1, #, pause 1 1, text, error, drop 1, close 1"},
      {"a card whose pause will not end", "unpause-fails@e1",
       "text, open 1, text, #, #, #, pause 1 1, text, #, pause 1 0, recover 1 -32, prepare 1, #, "
       "pause 1 1, text, error, drop 1, close 1"},
      {"a server that will not open a second stream", "ioplug fresh-fails dry@#2",
       "text, open 1, text, #, #, dry 1, open refused, recover 1 -32, prepare 1, #, drop 1, "
       "text, open refused, recover 1 -32, prepare 1, #, #, xrun 1, drop 1, text, "
       "open refused, recover 1 -32, prepare 1, error, drop 1, close 1"},
  };
  const RunResult& reference = reference_run();
  ASSERT_EQ(reference.exit_status, 24);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedRun r = run_scripted(c.script, "sos\ne#");
    EXPECT_EQ(r.run.exit_status, 24);
    EXPECT_BYTES(r.run.out, reference.out);
    EXPECT_BYTES(dotra::testing::first_line(r.run.err), kEndOfInput);
    const ScriptedLog log = read_log(r.log);
    EXPECT_EQ(log.steps, c.steps);
    expect_text_samples(r.samples, kScriptedCodes, 20);
  }
}

// PipeWire's plugin keeps a prepared stream going, woken every cycle of
// the server while the program waits for a text: there every fresh stream
// (the first, and each one that replaces the last text's) is started on a
// millisecond of silence and paused at once, and the next text un-pauses
// it. Nothing else changes: each text is exactly its samples, after that
// millisecond.
TEST(ScriptedSound, APipeWireStreamIsPausedWhileTheProgramWaits) {
  const ScriptedRun r = run_scripted("ioplug pipewire", "sos\ne#");
  EXPECT_EQ(r.run.exit_status, 24);
  EXPECT_BYTES(r.run.out, reference_run().out);
  EXPECT_EQ(read_log(r.log).steps,
            "text, open 1, pause 1 1, text, #, pause 1 0, #, #, drop 1, text, open 2, close 1, "
            "pause 2 1, #, pause 2 0, #, xrun 2, drop 2, text, open 3, close 2, pause 3 1, error, "
            "drop 3, close 3");
  const ScriptedRun plain = run_scripted("ioplug", "sos\ne#");
  const auto first = static_cast<std::ptrdiff_t>(
      dotra::testing::ideal_rhythm({"...", "---", "..."}, 20, kRate).back().end);
  ASSERT_GE(static_cast<std::ptrdiff_t>(plain.samples.size()), first);
  const std::vector<std::int16_t> silence(48, 0);  // 1 ms
  std::vector<std::int16_t> expected = silence;
  expected.insert(expected.end(), plain.samples.begin(), plain.samples.begin() + first);
  expected.insert(expected.end(), silence.begin(), silence.end());
  expected.insert(expected.end(), plain.samples.begin() + first, plain.samples.end());
  expected.insert(expected.end(), silence.begin(), silence.end());
  EXPECT_TRUE(r.samples == expected) << r.samples.size() << " samples against " << expected.size();
}

// An event ends the run with its report first; then the device is
// stopped and closed.
TEST(ScriptedSound, AnEventReportsBeforeTheDeviceIsStopped) {
  const std::string prompt = dotra::testing::dialogue::text_prompt() + "\r\n";
  struct Case {
    const char* name;
    dotra::testing::RunOptions::Interrupt interrupt;
    const char* steps;
  };
  const Case cases[] = {
      {"at the second text prompt",
       {.signals = {SIGINT}, .after = prompt, .count = 2, .on_stderr = false, .when_reading = true},
       "text, open 1, text, #, #, #, pause 1 1, text, error, drop 1, close 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedRun r = run_scripted("", "sos", c.interrupt);
    EXPECT_EQ(r.run.exit_status, 0);
    EXPECT_BYTES(r.run.err, "iolib: error (200): program aborting due to control-C event\r\n");
    EXPECT_EQ(read_log(r.log).steps, c.steps);
  }
}

// While a text is keyed the queue holds 150 ms when a "#" is written (the
// character before it is that far from its end), and a text ends with 10 ms
// of its last pause left, or 5 ms (the falling edge) of its last tone; on a
// sound server, whose stream is replaced there, with none of it. The
// device wakes the program once 25 ms have room; one that wakes it at any
// room leaves it to sleep the rest, so that it writes as often as on any
// other device (at a dot time of 50 ms a dash outlasts the room above the
// queue, so the device fills). The queue is what the device has not
// played, also where the device reports no delay.
TEST(ScriptedSound, TheQueueStaysWithinItsBoundsOnEveryDevice) {
  struct Case {
    const char* script;
    long tone_left;  // frames of the last tone left at the end, at most
  };
  const Case cases[] = {
      {"", 240}, {"ioplug", 0}, {"delay-0", 240}, {"wake-any", 240}, {"no-pause", 240},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    const ScriptedRun r = run_scripted(c.script, "sos\ne#", {}, "50");
    EXPECT_EQ(r.run.exit_status, 24);
    const ScriptedLog log = read_log(r.log);
    ASSERT_FALSE(log.wake.empty());
    for (const long wake : log.wake) EXPECT_EQ(wake, 1200);  // 25 ms, on every stream
    EXPECT_GE(log.most_ahead, 7100);
    EXPECT_LE(log.most_ahead, 7200);
    ASSERT_EQ(log.at_end.size(), 2u);
    EXPECT_GE(log.at_end[0], 432);  // 9 to 10 ms
    EXPECT_LE(log.at_end[0], 480);
    EXPECT_GE(log.at_end[1], c.tone_left - 48);  // 4 to 5 ms, or none
    EXPECT_LE(log.at_end[1], c.tone_left);
    // Each write but a few takes a chunk of 1024 frames or more.
    EXPECT_LE(log.writes, 2 * static_cast<int>(r.samples.size()) / 1024 + 10);
    expect_text_samples(r.samples, kScriptedCodes, 50);
  }
}

// A device that fails in the middle of a character is given up: the rest of
// the character and of the run are timed waits, so that the rhythm stays
// that of the text from the moment the device took nothing more (its third
// write, the first dot's tone and gap taken). Times are the device's, in ms.
TEST(ScriptedSound, ADeviceThatFailsLeavesTheRestOfTheRhythmToTimedWaits) {
  const ScriptedRun r = run_scripted("fail@w3", "sos\ne#");
  EXPECT_EQ(r.run.exit_status, 24);
  EXPECT_BYTES(r.run.out, reference_run().out);
  const ScriptedLog log = read_log(r.log);
  // s: 160 ms less the 40 taken; o: 280; s: 160; e: 80; the signal.
  const std::vector<long> marks = {0, 120, 400, 560, 640};
  const std::vector<long> ends = {560, 780};
  ASSERT_EQ(log.mark_ms.size(), marks.size());
  for (std::size_t i = 0; i < marks.size(); ++i) {
    EXPECT_LE(std::abs(log.mark_ms[i] - marks[i]), 3) << "mark " << i << ": " << log.mark_ms[i];
  }
  ASSERT_EQ(log.end_ms.size(), ends.size());
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_LE(std::abs(log.end_ms[i] - ends[i]), 3) << "end " << i << ": " << log.end_ms[i];
  }
  // The first dot's tone, then its gap.
  ASSERT_EQ(r.samples.size(), 1920u);
  EXPECT_EQ(dotra::testing::find_tones(r.samples, kMinSilence).size(), 1u);
  EXPECT_TRUE(
      std::all_of(r.samples.begin() + 960, r.samples.end(), [](std::int16_t v) { return v == 0; }));
}

// A device that takes up far more at once than the queue holds (a sink
// with a large buffer, here 0.34 s and 1 s) is kept fed while a text is
// keyed: it never runs dry while the text has frames to come, and every
// sample is played once, in order. Where it runs dry at a text's end, all
// of the text has been taken. Between texts a server's stream is not
// paused: its sink would stop and, on the way back, take up at once more
// than any queue holds (where the stream's delay counts what the sink holds
// it runs dry at each text's end, and so is never paused).
TEST(ScriptedSound, ASinkThatTakesFarAheadNeverRunsDryInTheMiddleOfAText) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"a server's sink holding 0.34 s", "ioplug ahead-16320"},
      {"a server's sink holding 1 s", "ioplug ahead-48000"},
      {"a server's sink holding 0.34 s, no delay told", "ioplug delay-0 ahead-16320"},
      {"a server's sink holding 1 s, no delay told", "ioplug delay-0 ahead-48000"},
      {"a card holding 0.34 s", "ahead-16320"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedRun r = run_scripted(c.script, "sos\ne#", {}, "50");
    EXPECT_EQ(r.run.exit_status, 24);
    EXPECT_BYTES(dotra::testing::first_line(r.run.err), kEndOfInput);
    // Every write that comes after the stream ran dry and before the
    // text's end is written.
    std::vector<std::string> broken;
    bool dry = false;
    std::istringstream log(r.log);
    for (std::string line; std::getline(log, line);) {
      if (line.rfind("xrun ", 0) == 0 || line.rfind("dry ", 0) == 0) dry = true;
      if (line.rfind("writei ", 0) == 0 && dry) broken.push_back(line);
      if (line.rfind("console ", 0) == 0 && line.substr(line.size() - 2) != " #") dry = false;
    }
    EXPECT_EQ(broken, std::vector<std::string>{});
    expect_text_samples(r.samples, kScriptedCodes, 50);
  }
}

// A stream that runs dry in the middle of a tone (its third write, after
// 2048 of a dash's 7200 samples) was heard down to a cut: the rest of the
// tone comes back rising over 5 ms from silence, not at full amplitude,
// and nothing of the text is lost.
TEST(ScriptedSound, TheRestOfAToneCutByRunningDryRisesAnew) {
  struct Case {
    const char* name;
    const char* script;
  };
  const Case cases[] = {
      {"a card", "dry@w3"},
      {"a server", "ioplug dry@w3"},
  };
  constexpr std::int64_t kCut = 2048;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScriptedRun r = run_scripted(c.script, "t", {}, "50");
    EXPECT_EQ(r.run.exit_status, 24);
    const auto at = [&r](std::int64_t i) {
      return std::abs(int{r.samples[static_cast<std::size_t>(i)]});
    };
    // The dash (150 ms) and the gap after it, whole.
    ASSERT_EQ(r.samples.size(), 7200u + 2400u * 3);
    int before = 0;
    for (std::int64_t i = kCut - 48; i < kCut; ++i) before = std::max(before, at(i));
    EXPECT_EQ(before, 16384);  // the cut came at full amplitude
    EXPECT_LE(at(kCut), 1);
    // A raised cosine from 0: under 2.5 % of full amplitude in its first
    // 0.5 ms, under half in its first 2.5 ms, full from 5 ms on.
    int first = 0;
    for (std::int64_t i = kCut; i < kCut + 24; ++i) first = std::max(first, at(i));
    EXPECT_LE(first, 410);
    int half = 0;
    for (std::int64_t i = kCut; i < kCut + 120; ++i) half = std::max(half, at(i));
    EXPECT_LE(half, 8192);
    int full = 0;
    for (std::int64_t i = kCut + 240; i < kCut + 288; ++i) full = std::max(full, at(i));
    EXPECT_EQ(full, 16384);
    EXPECT_EQ(dotra::testing::find_tones(r.samples, kMinSilence).size(), 1u);
  }
}

// Ctrl-Z typed at a terminal in the middle of a dash keyed on PipeWire's
// plugin, whose stream plays in the program's own time: the Encoder is a
// job of an interactive shell, stopped by the terminal and continued by
// fg. The stream must not be left running while the program is stopped
// (the server would cut the tone there, and take it up again at full
// amplitude): the tone falls over 5 ms, a little silence follows, and the
// rest rises anew over 5 ms. Every other sample is the text's own, in
// order, none lost and none twice, and no step from one sample to the next
// is steeper than the full-amplitude tone's own.
TEST(ScriptedSound, CtrlZInATonePausesAPipeWireStreamWithAFallAndARise) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  const ScriptedRun plain = run_scripted("ioplug pipewire", "t", {}, "50");
  ASSERT_EQ(plain.run.exit_status, 24);
  const std::vector<std::int16_t>& p = plain.samples;
  constexpr auto edge = static_cast<std::size_t>(kEdge);

  TempDir dir;
  dir.write(".asoundrc", "pcm.!default {\n  type null\n}\n");
  dir.write("in.txt", "50\nt\n");
  dotra::testing::TerminalSession shell(
      "/bin/bash", {dir.path(), {"PS1=ready> "}, {"--norc", "--noprofile", "-i"}});
  ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
  shell.type("HOME=" + dir.path() + " LD_PRELOAD=" + DOTRA_SCRIPTED_ALSA +
             " SCRIPTED_ALSA='ioplug pipewire hold@w12' SCRIPTED_ALSA_LOG=" + dir.file("log") +
             " SCRIPTED_ALSA_SAMPLES=" + dir.file("samples") +
             " ASAN_OPTIONS=verify_asan_link_order=0 " + dotra::testing::encoder_path() +
             " <in.txt >out.txt 2>err.txt\n");
  ASSERT_TRUE(dotra::testing::wait_for_file_text(dir.file("log"), "hold 1")) << dir.read("log");
  shell.type("\x1a");  // Ctrl-Z
  ASSERT_TRUE(shell.wait_for("Stopped")) << shell.screen();
  shell.type("fg; echo \"status $?\"\n");
  ASSERT_TRUE(shell.wait_for("status 24")) << shell.screen();
  EXPECT_BYTES(dir.read("out.txt"), plain.run.out);
  EXPECT_EQ(dir.read("log").find("gap"), std::string::npos) << dir.read("log");

  const std::string raw = dir.read("samples");
  std::vector<std::int16_t> r(raw.size() / 2);
  std::memcpy(r.data(), raw.data(), r.size() * 2);
  ASSERT_GT(r.size(), p.size());
  // The fall begins at the first sample that differs, or a few before it
  // (the first ones of a fall are nearly the tone's own).
  std::size_t first_off = 0;
  while (first_off < p.size() && r[first_off] == p[first_off]) ++first_off;
  const std::size_t z = r.size() - p.size();  // the silence between fall and rise
  EXPECT_LE(z, 4800u);                        // 0.1 s
  const auto cosine = [](std::size_t i) {
    return 0.5 * (1.0 - std::cos(3.14159265358979323846 * static_cast<double>(i) /
                                 static_cast<double>(edge)));
  };
  const auto mismatches = [&](std::size_t k) {
    std::vector<std::int16_t> expected(p.begin(), p.begin() + static_cast<std::ptrdiff_t>(k));
    for (std::size_t i = 0; i < edge; ++i) {
      expected.push_back(static_cast<std::int16_t>(std::lround(p[k + i] * cosine(edge - i))));
    }
    expected.insert(expected.end(), z, 0);
    for (std::size_t i = 0; i < edge; ++i) {
      expected.push_back(static_cast<std::int16_t>(std::lround(p[k + edge + i] * cosine(i))));
    }
    expected.insert(expected.end(), p.begin() + static_cast<std::ptrdiff_t>(k + 2 * edge), p.end());
    std::size_t off = 0;
    for (std::size_t i = 0; i < r.size(); ++i) {
      if (std::abs(r[i] - expected[i]) > 1) ++off;
    }
    return off;
  };
  ASSERT_LT(first_off, 7200u) << "the dash is whole";
  std::size_t k = first_off;
  while (k > 0 && k + edge > first_off && mismatches(k) != 0) --k;
  // In the dash (7200 samples), well inside it.
  ASSERT_GT(k, 24u);
  ASSERT_LT(k + 2 * edge, 7200u);
  EXPECT_EQ(mismatches(k), 0u) << "no fall of 5 ms, " << z
                               << " samples of silence and a rise of 5 ms from " << first_off;
  int steepest = 0;
  for (std::size_t i = 1; i < r.size(); ++i)
    steepest = std::max(steepest, std::abs(r[i] - r[i - 1]));
  EXPECT_LE(steepest, 2200);  // 16384 × 2π × 1000 / 48000 = 2145
}

// Ctrl-Z is held off only while a text is keyed: at the prompt after a
// text keyed on PipeWire's plugin the Encoder, a job of an interactive
// shell, stops at once, and fg takes it on where it was.
TEST(ScriptedSound, CtrlZAtThePromptAfterAPipeWireTextStopsAtOnce) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  namespace utf8 = dotra::testing::dialogue::utf8;
  const std::string prompt = std::string(utf8::kTextPrompt) + "\r\n";
  const std::string pass = std::string(utf8::kTotalsCaption) + "    1\r\n" +
                           std::string(utf8::kFileMessage) + "\r\n\r\n \r\n";
  TempDir dir;
  dir.write(".asoundrc", "pcm.!default {\n  type null\n}\n");
  dotra::testing::TerminalSession shell(
      "/bin/bash", {dir.path(), {"LANG=C.UTF-8", "PS1=ready> "}, {"--norc", "--noprofile", "-i"}});
  ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
  shell.type("HOME=" + dir.path() + " LD_PRELOAD=" + DOTRA_SCRIPTED_ALSA +
             " SCRIPTED_ALSA='ioplug pipewire' ASAN_OPTIONS=verify_asan_link_order=0 " +
             dotra::testing::encoder_path() + " 2>err.txt\n");
  ASSERT_TRUE(shell.converse({
      {std::string(utf8::kDotTimePrompt), "50\n"},
      {prompt, "e\n"},
      {pass + prompt, "\x1a"},  // Ctrl-Z
      {"Stopped", "fg\n"},
      {"dotra_out", "t\n"},
      {pass + prompt, "\x04"},
      {"ready> ", "echo \"status $?\"\n"},
      {"status 24", ""},
  })) << shell.screen();
  EXPECT_BYTES(dir.read("dotra_out.txt"), " e\r\n.  \r\n \r\n t\r\n-  \r\n \r\n");
}

}  // namespace
