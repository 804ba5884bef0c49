// Whole-process benchmark of keying at a dot time of 50 ms.
//
//   sound_bench                      the rhythm in samples (ALSA's file plugin)
//                                    and keying without a sound device
//   sound_bench --timed              keying without a sound device only
//   sound_bench NAME ASOUNDRC [VAR=value...]
//                                    keying on the device that the ALSA
//                                    configuration names (a sound server's
//                                    null sink), with these variables set
//   sound_bench --heard NAME RECORDER SUBJECT [VAR=value...]
//                                    a one-minute text at a 60 ms dot, as a
//                                    recording of the sink's monitor shows
//                                    it, three runs (RUNS=n for another
//                                    count). RECORDER is a shell command that
//                                    writes the monitor to its standard
//                                    output (raw, 16-bit mono at 48000 Hz);
//                                    SUBJECT is what plays:
//                                      dotra:PROGRAM:ASOUNDRC  an Encoder
//                                      cw:WPM                  cw, the text on
//                                                              its input
//                                      play:COMMAND            a shell command
//                                                              that plays {wav},
//                                                              the Encoder's
//                                                              text recorded
//                                    with these variables set for it.
//
// The rhythm: every tone's onset and end in the WAV file against the ideal,
// and the total length. Keying is timed as a user meets it: each text from
// the moment its line is written to the program to its totals line, against
// the ideal sum of its tones and pauses; on a device, the first text 2 s
// after the dot time, then texts after 3 s and after 30 s of idle, then a
// one-minute text, with the CPU time the program used while idle and while
// keying; and, in runs of their own, a first text 2 s after the dot time
// and one piped in at once with it, five times each.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encoder/alphabet.hpp"
#include "sound/linux/tone_synth.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wav.hpp"

namespace t = dotra::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kDotMs = 50;
constexpr std::int64_t kHeardDotMs = 60;  // 20 words a minute, as cw's -w 20
constexpr int kFirstTextRuns = 5;

struct Text {
  std::string text;
  std::vector<std::string_view> codes;
  std::int64_t ideal_ms = 0;
};

// The word again and again until the text lasts at least ms.
Text text_lasting(std::int64_t ms, const std::string& word = "paris_",
                  std::int64_t dot_ms = kDotMs) {
  Text t;
  for (std::size_t i = 0; t.ideal_ms < ms || i % word.size() != 0; ++i) {
    const char c = word[i % word.size()];
    const std::string_view code = *dotra::encoder::code_of(c);
    t.text += c;
    t.codes.push_back(code);
    for (const char e : code) t.ideal_ms += (e == '-' ? 3 : 1) * dot_ms + dot_ms;
    t.ideal_ms += 2 * dot_ms;  // the character gap is 3, one of them counted above
  }
  return t;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Where the tone's first and last sound lie inside its samples.
std::pair<std::int64_t, std::int64_t> edge_lags(unsigned rate) {
  const std::int64_t n = dotra::sound::synth::sample_count(kDotMs, rate);
  dotra::sound::synth::Tone tone(n, rate);
  std::vector<std::int16_t> s(static_cast<std::size_t>(n));
  tone.next(s);
  const auto first =
      std::find_if(s.begin(), s.end(), [](std::int16_t v) { return v != 0; }) - s.begin();
  const auto last =
      std::find_if(s.rbegin(), s.rend(), [](std::int16_t v) { return v != 0; }) - s.rbegin();
  return {first, last};
}

// Keys the text at the dot time through ALSA's file plugin into the WAV
// file wav, in a home of its own.
t::RunResult record(const std::string& wav, std::int64_t dot_ms, const std::string& text) {
  t::TempDir home;
  home.write(".asoundrc", t::wav_file_device(wav));
  t::RunOptions options;
  options.input = std::to_string(dot_ms) + "\n" + text + "\n";
  options.directory = home.path();
  options.environment = t::home_environment(home.path());
  options.timeout = std::chrono::minutes(3);
  return t::run_program(t::encoder_path(), options);
}

void rhythm(const Text& text) {
  t::TempDir dir;
  const t::RunResult r = record(dir.file("out.wav"), kDotMs, text.text);
  const auto wav = t::read_wav(dir.file("out.wav"));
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
    for (std::int64_t i = s.begin; i < s.end && i < static_cast<std::int64_t>(wav->samples.size());
         ++i) {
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
  std::printf(
      "rhythm (ALSA file plugin, %u Hz): %zu tones heard of %zu, worst onset/end error %lld "
      "samples,"
      " total %lld samples against %lld (error %lld), %lld non-zero samples in gaps\n",
      wav->rate, heard.size(), tones.size(), static_cast<long long>(worst),
      static_cast<long long>(total), static_cast<long long>(ideal.back().end),
      static_cast<long long>(total - ideal.back().end), static_cast<long long>(loud_in_gaps));
  std::printf(
      "CPU for one minute of sound made (file plugin, no waiting): %.1f ms (%.3f %% of the "
      "minute)\n",
      static_cast<double>(r.cpu.count()) / 1000.0,
      100.0 * static_cast<double>(r.cpu.count()) / 1000.0 / static_cast<double>(text.ideal_ms));
}

// One run of the Encoder fed line by line at chosen moments, in a home of
// its own that holds the ALSA configuration.
class Session {
 public:
  Session(const std::string& asoundrc, const std::vector<std::string>& variables,
          const std::string& program = t::encoder_path()) {
    if (!asoundrc.empty()) home_.write(".asoundrc", asoundrc);
    std::vector<std::string> env = t::home_environment(home_.path());
    env.insert(env.end(), variables.begin(), variables.end());
    env = t::environment_with(env);
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own, which this one, of the same session,
      // can continue: Ctrl-Z's SIGTSTP stops it, as a shell's job.
      setpgid(0, 0);
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      close_range(3, ~0U, 0);
      if (chdir(home_.path().c_str()) != 0) _exit(127);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      const std::string& path = program;
      char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
      execve(path.c_str(), argv, envp.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    in_ = in[1];
    out_ = out[0];
    err_ = err[0];
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() { finish(); }

  void write(const std::string& line) {
    const std::string bytes = line + "\n";
    if (::write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write to the program");
    }
  }
  // Reads the output for ms milliseconds.
  void idle(std::int64_t ms) { read_until(Clock::now() + std::chrono::milliseconds(ms), 0); }
  // Writes the text and returns the milliseconds until its totals line.
  double key(const Text& text) {
    const std::size_t before = totals_seen();
    const auto start = Clock::now();
    write(text.text);
    const auto end =
        read_until(start + std::chrono::milliseconds(3 * text.ideal_ms + 10000), before + 1);
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
  // As key, with the program stopped by Ctrl-Z's signal after_ms into the
  // text for stop_ms, then continued.
  double key_stopped(const Text& text, std::int64_t after_ms, std::int64_t stop_ms) {
    const std::size_t before = totals_seen();
    const auto start = Clock::now();
    write(text.text);
    read_until(start + std::chrono::milliseconds(after_ms), 0);
    kill(pid_, SIGTSTP);
    std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms));
    kill(pid_, SIGCONT);
    const auto end = read_until(
        start + std::chrono::milliseconds(3 * text.ideal_ms + stop_ms + 10000), before + 1);
    return std::chrono::duration<double, std::milli>(end - start).count();
  }
  // The CPU time of all the program's threads so far, in milliseconds.
  double cpu_ms() const {
    double ns = 0;
    const std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks)) {
      std::ifstream in(task.path() / "schedstat");
      double run = 0;
      if (in >> run) ns += run;
    }
    return ns / 1e6;
  }
  // Ends the input; returns what the program wrote to standard error.
  std::string finish() {
    if (pid_ <= 0) return err_text_;
    close(in_);
    read_until(Clock::now() + std::chrono::seconds(20), static_cast<std::size_t>(-1));
    char buffer[4096];
    ssize_t n = 0;
    while ((n = read(err_, buffer, sizeof buffer)) > 0)
      err_text_.append(buffer, static_cast<std::size_t>(n));
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    close(out_);
    close(err_);
    return err_text_;
  }

 private:
  std::size_t totals_seen() const {
    std::size_t count = 0;
    for (auto at = out_text_.find(totals_); at != std::string::npos;
         at = out_text_.find(totals_, at + 1))
      ++count;
    return count;
  }
  // Reads until the deadline, until the totals line has been seen count
  // times, or until the output ends; returns when it stopped.
  Clock::time_point read_until(Clock::time_point deadline, std::size_t count) {
    for (;;) {
      const auto now = Clock::now();
      if ((count > 0 && totals_seen() >= count) || now >= deadline) return now;
      pollfd p{out_, POLLIN, 0};
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
      if (poll(&p, 1, static_cast<int>(wait)) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(out_, buffer, sizeof buffer);
      if (n <= 0) return Clock::now();
      out_text_.append(buffer, static_cast<std::size_t>(n));
    }
  }

  t::TempDir home_;
  const std::string totals_ = t::cp866("Всего символов");
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string out_text_;
  std::string err_text_;
};

void print_text(const char* what, const Text& text, double ms) {
  std::printf("  %-40s %9.1f ms against %6lld ms: %+8.1f ms, ratio %.5f\n", what, ms,
              static_cast<long long>(text.ideal_ms), ms - static_cast<double>(text.ideal_ms),
              ms / static_cast<double>(text.ideal_ms));
}

// Whether standard error held nothing but the end-of-input report.
const char* only_the_report(const std::string& err) {
  return err.rfind("iolib: severe (24): end-of-file during read", 0) == 0 ? "only the report"
                                                                          : "SOMETHING ELSE";
}

void timed(const std::string& name, const std::string& asoundrc) {
  std::printf("%s:\n", name.c_str());
  Session s(asoundrc, {});
  s.write(std::to_string(kDotMs));
  s.idle(500);
  for (const std::int64_t length : {2000, 10000, 60000}) {
    const Text text = text_lasting(length);
    s.idle(200);
    const double cpu = s.cpu_ms();
    const double ms = s.key(text);
    print_text(("text of " + std::to_string(text.ideal_ms / 1000) + " s").c_str(), text, ms);
    if (length == 60000)
      std::printf("  CPU while keying it: %.3f %%\n", 100.0 * (s.cpu_ms() - cpu) / ms);
  }
  std::printf("  standard error: %s\n", only_the_report(s.finish()));
}

void on_device(const std::string& name, const std::string& asoundrc,
               const std::vector<std::string>& variables) {
  std::printf("%s:\n", name.c_str());
  const Text word = text_lasting(1, "paris");
  {
    Session s(asoundrc, variables);
    s.write(std::to_string(kDotMs));
    s.idle(2000);
    print_text("first text, 2 s after the dot time", word, s.key(word));
    s.idle(3000);
    print_text("after 3 s of idle", word, s.key(word));
    // Counted from 0.5 s after the text's end on: the CPU time is summed
    // over the program's threads, and a sound server's stream replaced once
    // the end is out takes its thread's time with it.
    s.idle(500);
    const double cpu = s.cpu_ms();
    s.idle(29500);
    std::printf("  CPU while idle for 29.5 s: %.4f %%\n", 100.0 * (s.cpu_ms() - cpu) / 29500.0);
    print_text("after 30 s of idle", word, s.key(word));
    const Text minute = text_lasting(60000);
    s.idle(1000);
    const double cpu_keying = s.cpu_ms();
    const double ms = s.key(minute);
    print_text("one-minute text, after 1 s of idle", minute, ms);
    std::printf("  CPU while keying it: %.3f %%\n", 100.0 * (s.cpu_ms() - cpu_keying) / ms);
    std::printf("  standard error: %s\n", only_the_report(s.finish()));
  }
  // The first text of a run again, in runs of their own: 2 s after the dot
  // time, and piped in with it.
  for (const std::int64_t wait : {2000, 0}) {
    double least = 1e9;
    double most = -1e9;
    for (int run = 0; run < kFirstTextRuns; ++run) {
      Session s(asoundrc, variables);
      s.write(std::to_string(kDotMs));
      s.idle(wait);
      const double lag = s.key(word) - static_cast<double>(word.ideal_ms);
      least = std::min(least, lag);
      most = std::max(most, lag);
    }
    std::printf("  first text %s, %d runs: %+.1f to %+.1f ms\n",
                wait > 0 ? "2 s after the dot time" : "piped in with the dot time", kFirstTextRuns,
                least, most);
  }
}

// --- A one-minute text as the sink's monitor heard it ---

// A child process: a shell command, or a program given its arguments, with
// its standard output to a file (or /dev/null) and input from a pipe.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::vector<std::string>& variables,
        const std::string& out_path, const std::string& directory = "") {
    std::vector<std::string> env = t::environment_with(variables);
    int in[2];
    if (pipe(in) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      const int out = open(out_path.empty() ? "/dev/null" : out_path.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      const int null = open("/dev/null", O_WRONLY);
      dup2(null, 2);
      // Stopped by SIGINT even where a shell's background job ignores it.
      signal(SIGINT, SIG_DFL);
      // Nothing else of ours: a pipe to another child must end when we close it.
      close_range(3, ~0U, 0);
      if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(127);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      execvpe(args[0], args.data(), envp.data());
      _exit(127);
    }
    close(in[0]);
    in_ = in[1];
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() { stop(SIGKILL); }

  void write_and_close(const std::string& bytes) {
    if (::write(in_, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
      throw std::runtime_error("write to a child");
    }
    close(in_);
    in_ = -1;
  }
  void wait() {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  void stop(int signal_number) {
    if (in_ >= 0) close(in_);
    in_ = -1;
    if (pid_ > 0) kill(pid_, signal_number);
    wait();
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
};

std::vector<std::int16_t> read_raw(const std::string& path) {
  const std::string bytes = read_file(path);
  std::vector<std::int16_t> samples(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(static_cast<unsigned char>(bytes[2 * i]) |
                                           (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

// The tones of a recording: stretches of samples above a level, split by
// at least 2 ms below it (a sine's zero crossings are far shorter).
std::vector<t::Segment> loud_stretches(const std::vector<std::int16_t>& samples) {
  constexpr int kLevel = 600;
  constexpr std::int64_t kQuiet = 96;
  std::vector<t::Segment> out;
  std::int64_t quiet = kQuiet;
  for (std::int64_t i = 0; i < static_cast<std::int64_t>(samples.size()); ++i) {
    if (std::abs(int{samples[static_cast<std::size_t>(i)]}) < kLevel) {
      ++quiet;
      continue;
    }
    if (quiet >= kQuiet) {
      out.push_back({true, i, i + 1});
    } else {
      out.back().end = i + 1;
    }
    quiet = 0;
  }
  return out;
}

struct Heard {
  double length_ms = 0;  // from the first onset to the last end
  int tones = 0;
  int silences = 0;       // gaps longer than the longest pause
  int holes = 0;          // gaps shorter than the shortest pause: a tone cut
  double longest_ms = 0;  // the longest gap
};

// Gaps count as silences when longer than the longest pause by more than
// 25 ms, and as holes when shorter than a dot by more than 25 ms.
Heard analyse(const std::vector<std::int16_t>& samples, std::int64_t dot_ms,
              int longest_pause_dots) {
  const auto tones = loud_stretches(samples);
  Heard h;
  h.tones = static_cast<int>(tones.size());
  if (tones.empty()) return h;
  h.length_ms = static_cast<double>(tones.back().end - tones.front().begin) / 48.0;
  for (std::size_t i = 1; i < tones.size(); ++i) {
    const double gap = static_cast<double>(tones[i].begin - tones[i - 1].end) / 48.0;
    h.longest_ms = std::max(h.longest_ms, gap);
    if (gap > static_cast<double>(longest_pause_dots * dot_ms + 25)) ++h.silences;
    if (gap < static_cast<double>(dot_ms - 25)) ++h.holes;
  }
  return h;
}

// The edges and length of every tone heard, against the ideal tones of the
// keyed codes. Rise and fall run from the first (last) sample above the
// level to the first (last) at 90 % of the tone's peak: a whole 5 ms raised
// cosine gives about 3.6 ms, a click less than 1 ms. A tone cut by a
// silence (pieces that together come closer to its length) counts as one,
// its length error the pieces' sum against the ideal.
struct ToneEdges {
  int tones = 0;
  int pieces = 0;
  int clicks = 0;
  double worst_edge_ms = 1e9;
  std::int64_t worst_length_error = 0;
  std::int64_t samples_error = 0;  // all pieces' lengths against all ideal tones
};

// How long the level finds a tone of n samples as the synthesizer makes it.
std::int64_t ideal_stretch(std::int64_t n) {
  dotra::sound::synth::Tone tone(n, 48000);
  std::vector<std::int16_t> s(static_cast<std::size_t>(n) + 200, 0);
  for (std::size_t at = 100; tone.remaining() > 0;)
    at += tone.next(std::span<std::int16_t>(s).subspan(at));
  const auto found = loud_stretches(s);
  return found.empty() ? 0 : found.front().length();
}

ToneEdges tone_edges(const std::vector<std::int16_t>& samples,
                     const std::vector<std::string_view>& codes, std::int64_t dot_ms,
                     bool every_tone) {
  std::vector<std::int64_t> ideal;
  for (const std::string_view code : codes)
    for (const char e : code)
      ideal.push_back(
          ideal_stretch(dotra::sound::synth::sample_count((e == '-' ? 3 : 1) * dot_ms, 48000)));
  const auto found = loud_stretches(samples);
  ToneEdges r;
  r.pieces = static_cast<int>(found.size());
  const auto edges = [&](const t::Segment& p, std::size_t piece, std::size_t tone,
                         std::int64_t error) {
    int peak = 0;
    for (std::int64_t i = p.begin; i < p.end; ++i)
      peak = std::max(peak, std::abs(int{samples[static_cast<std::size_t>(i)]}));
    std::int64_t up = p.begin;
    while (up < p.end && std::abs(int{samples[static_cast<std::size_t>(up)]}) * 10 < peak * 9) ++up;
    std::int64_t down = p.end - 1;
    while (down > p.begin && std::abs(int{samples[static_cast<std::size_t>(down)]}) * 10 < peak * 9)
      --down;
    const double rise = static_cast<double>(up - p.begin) / 48.0;
    const double fall = static_cast<double>(p.end - 1 - down) / 48.0;
    const bool click = rise < 1.0 || fall < 1.0;
    r.clicks += (rise < 1.0) + (fall < 1.0);
    r.worst_edge_ms = std::min({r.worst_edge_ms, rise, fall});
    if (every_tone || click || rise < 3.0 || fall < 3.0 || std::abs(error) > 48 || tone == 0) {
      std::printf(
          "    tone %zu (piece %zu at %.1f ms): rise %.2f ms, fall %.2f ms, length error %+lld%s\n",
          tone + 1, piece + 1, static_cast<double>(p.begin) / 48.0, rise, fall,
          static_cast<long long>(error), click ? "  CLICK" : "");
    }
  };
  std::size_t j = 0;
  for (std::size_t i = 0; i < ideal.size() && j < found.size(); ++i) {
    std::size_t last = j;
    std::int64_t length = found[j].length();
    // The rest of a tone cut in two.
    while (last + 1 < found.size() && length + found[last + 1].length() <= ideal[i] + 48 &&
           ideal[i] - length > 48) {
      ++last;
      length += found[last].length();
    }
    const std::int64_t error = length - ideal[i];
    for (std::size_t k = j; k <= last; ++k) edges(found[k], k, i, error);
    if (std::abs(error) > std::abs(r.worst_length_error)) r.worst_length_error = error;
    r.samples_error += error;
    ++r.tones;
    j = last + 1;
  }
  for (; j < found.size(); ++j) r.samples_error += found[j].length();
  for (std::size_t i = static_cast<std::size_t>(r.tones); i < ideal.size(); ++i)
    r.samples_error -= ideal[i];
  if (r.worst_edge_ms > 1e8) r.worst_edge_ms = 0;
  return r;
}

void print_edges(const ToneEdges& e, std::size_t ideal_tones, const Heard& h) {
  std::printf(
      "    summary: %d tones of %zu (%d pieces), %d clicks, worst edge %.2f ms, worst length "
      "error %+lld samples, all tones %+lld samples, %d silences, %d holes\n",
      e.tones, ideal_tones, e.pieces, e.clicks, e.worst_edge_ms,
      static_cast<long long>(e.worst_length_error), static_cast<long long>(e.samples_error),
      h.silences, h.holes);
}

std::size_t tone_count(const std::vector<std::string_view>& codes) {
  std::size_t n = 0;
  for (const std::string_view c : codes) n += c.size();
  return n;
}

// What each kind of player makes of the text: its ideal length from the
// first onset to the last end, and its longest pause in dots.
struct Subject {
  std::string kind;  // dotra, cw or play
  std::string program;
  std::string asoundrc;
  std::string command;
  int wpm = 20;
};

Subject parse_subject(const std::string& spec) {
  Subject s;
  const auto colon = spec.find(':');
  s.kind = spec.substr(0, colon);
  const std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
  if (s.kind == "dotra") {
    const auto second = rest.find(':');
    s.program = rest.substr(0, second);
    s.asoundrc = read_file(rest.substr(second + 1));
  } else if (s.kind == "cw") {
    s.wpm = rest.empty() ? 20 : std::stoi(rest);
  } else if (s.kind == "play") {
    s.command = rest;
  } else {
    throw std::runtime_error("unknown subject " + spec);
  }
  return s;
}

// "paris" in dots, as cw keys it: 43, and 10 more before the next word (its
// word gap is a character gap and 7 dots more, as measured).
std::int64_t paris_units(bool last) { return 43 + (last ? 0 : 10); }

// The first three figures of /proc/loadavg.
std::string load_average() {
  std::istringstream in(read_file("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

bool every_tone() {
  const char* v = std::getenv("TONES");
  return v != nullptr && std::strcmp(v, "all") == 0;
}

// The cases of a dialogue as the monitor hears it, the recorder started
// before the program: CASE=first (the first tone of a run), idle (texts
// after 3 s and 30 s of idle) or ctrlz (the program stopped for 3 s in the
// middle of a text, then continued).
void heard_case(const std::string& name, const std::string& recorder, const Subject& subject,
                const std::string& which, const std::vector<std::string>& variables, int runs) {
  const Text word = text_lasting(1, "paris", kHeardDotMs);
  const Text two = text_lasting(1, "paris_paris", kHeardDotMs);
  std::printf("%s, %s: case %s, %d runs\n", name.c_str(), subject.program.c_str(), which.c_str(),
              runs);
  t::TempDir dir;
  for (int run = 0; run < runs; ++run) {
    const std::string recording = dir.file("monitor.raw");
    Child recording_child({"/bin/sh", "-c", "exec " + recorder}, {}, recording);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    Session session(subject.asoundrc, variables, subject.program);
    std::vector<std::string_view> codes;
    std::vector<double> enter_ms;  // each text's Enter, from the first's
    const auto first_enter = Clock::now() + std::chrono::milliseconds(1000);
    const auto keyed = [&](const char* what, const Text& text, double ms) {
      enter_ms.push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - first_enter).count() - ms);
      codes.insert(codes.end(), text.codes.begin(), text.codes.end());
      print_text(what, text, ms);
    };
    session.write(std::to_string(kHeardDotMs));
    session.idle(1000);
    double stop_ms = 0;
    if (which == "first") {
      keyed("first text, 1 s after the dot time", word, session.key(word));
    } else if (which == "idle") {
      keyed("first text, 1 s after the dot time", word, session.key(word));
      session.idle(3000);
      keyed("after 3 s of idle", word, session.key(word));
      session.idle(30000);
      keyed("after 30 s of idle", word, session.key(word));
    } else if (which == "ctrlz") {
      stop_ms = 3000;
      const char* at_env = std::getenv("STOP_AT");
      const std::int64_t at = at_env != nullptr ? std::atoll(at_env) : 1500;
      const double ms = session.key_stopped(two, at, static_cast<std::int64_t>(stop_ms));
      const std::string what = "text stopped 3 s after " + std::to_string(at) + " ms";
      keyed(what.c_str(), two, ms);
      std::printf("  line to totals against ideal + stop: %+.1f ms\n",
                  ms - static_cast<double>(two.ideal_ms) - stop_ms);
    }
    session.finish();
    // The recorder goes on for 2 s, and for as long as a pipe sink's
    // pipe (16-bit mono at 48000 Hz) holds on top of it.
    const char* pipe_env = std::getenv("PIPE_BYTES");
    const long long pipe_ms = pipe_env != nullptr ? std::atoll(pipe_env) * 1000 / 96000 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2000 + pipe_ms));
    recording_child.stop(SIGINT);
    const auto samples = read_raw(recording);
    const Heard h = analyse(samples, kHeardDotMs, which == "ctrlz" ? 1000 : 1000000);
    std::printf("  run %d: load average %s\n", run + 1, load_average().c_str());
    print_edges(tone_edges(samples, codes, kHeardDotMs, every_tone()), tone_count(codes), h);
    // Each text's first tone after its Enter, against the first text's.
    const auto found = loud_stretches(samples);
    std::vector<double> onset_ms;
    if (which == "idle" && !found.empty()) {
      onset_ms.push_back(static_cast<double>(found[0].begin) / 48.0);
      for (std::size_t i = 1; i < found.size(); ++i)
        if (found[i].begin - found[i - 1].end > 48 * 2000)
          onset_ms.push_back(static_cast<double>(found[i].begin) / 48.0);
      for (std::size_t k = 1; k < std::min(onset_ms.size(), enter_ms.size()); ++k)
        std::printf("    text %zu: first tone after Enter %+.1f ms against the first text's\n",
                    k + 1, (onset_ms[k] - onset_ms[0]) - (enter_ms[k] - enter_ms[0]));
    }
    if (which == "ctrlz" && !found.empty()) {
      const double span = static_cast<double>(found.back().end - found.front().begin) / 48.0;
      const double ideal_span = static_cast<double>(two.ideal_ms - 3 * kHeardDotMs);
      std::printf("    heard span %.1f ms, ideal %.1f ms: heard during the stop %.1f ms\n", span,
                  ideal_span, ideal_span + stop_ms - span);
    }
  }
}

void heard(const std::string& name, const std::string& recorder, const std::string& subject_spec,
           const std::vector<std::string>& variables) {
  const Subject subject = parse_subject(subject_spec);
  const char* runs_env = std::getenv("RUNS");
  const int runs = runs_env != nullptr ? std::atoi(runs_env) : 3;
  const char* case_env = std::getenv("CASE");
  if (subject.kind == "dotra" && case_env != nullptr && std::strcmp(case_env, "minute") != 0) {
    heard_case(name, recorder, subject, case_env, variables, runs);
    return;
  }
  const Text text = text_lasting(60000, "paris_", kHeardDotMs);
  t::TempDir dir;
  // What play plays: the Encoder's text recorded through ALSA's file plugin.
  std::string command = subject.command;
  if (subject.kind == "play") {
    record(dir.file("text.wav"), kHeardDotMs, text.text);
    for (auto at = command.find("{wav}"); at != std::string::npos; at = command.find("{wav}")) {
      command.replace(at, 5, dir.file("text.wav"));
    }
  }
  // The ideal, first onset to last end, and the longest pause.
  std::int64_t ideal_ms = text.ideal_ms - 3 * kHeardDotMs;
  int longest_pause = 3;
  std::string cw_text;
  if (subject.kind == "cw") {
    const std::int64_t dot = 1200 / subject.wpm;
    const int words = static_cast<int>((60000 + 50 * dot - 1) / (50 * dot));
    ideal_ms = 0;
    for (int i = 0; i < words; ++i) {
      cw_text += i + 1 < words ? "paris " : "paris\n";
      ideal_ms += paris_units(i + 1 == words) * dot;
    }
    longest_pause = 10;
  }
  const std::int64_t dot_ms = subject.kind == "cw" ? 1200 / subject.wpm : kHeardDotMs;
  std::printf("%s, %s: one-minute text (ideal %lld ms first onset to last end), %d runs\n",
              name.c_str(),
              subject_spec.substr(0, subject_spec.find(':', subject_spec.find(':') + 1)).c_str(),
              static_cast<long long>(ideal_ms), runs);
  std::vector<double> errors;
  std::vector<double> walls;
  for (int run = 0; run < runs; ++run) {
    const std::string recording = dir.file("monitor.raw");
    // A sink whose FIFO must be read all along (RECORD_FIRST=1): the
    // recorder starts before the program, and the short text's tones are
    // cut from the recording.
    const bool record_first = std::getenv("RECORD_FIRST") != nullptr && subject.kind == "dotra";
    std::optional<Child> early;
    if (record_first) {
      early.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec " + recorder},
                    std::vector<std::string>{}, recording);
      std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    const Text short_text = text_lasting(1, "paris", kHeardDotMs);
    // A short text first, so that the minute is not the stream's first.
    std::optional<Session> session;
    if (subject.kind == "dotra") {
      session.emplace(subject.asoundrc, variables, subject.program);
      session->write(std::to_string(kHeardDotMs));
      session->idle(1000);
      session->key(short_text);
    }
    std::optional<Child> recording_child;
    if (!record_first) {
      recording_child.emplace(std::vector<std::string>{"/bin/sh", "-c", "exec " + recorder},
                              std::vector<std::string>{}, recording);
    }
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double wall_ratio = 0;
    double cpu_percent = 0;
    if (session) {
      const double cpu = session->cpu_ms();
      const double ms = session->key(text);
      wall_ratio = ms / static_cast<double>(text.ideal_ms);
      cpu_percent = 100.0 * (session->cpu_ms() - cpu) / ms;
      session->finish();
    } else if (subject.kind == "cw") {
      Child cw({"cw", "-s", "p", "-w", std::to_string(subject.wpm), "-e", "-m"}, variables, "");
      cw.write_and_close(cw_text);
      cw.wait();
    } else {
      Child play({"/bin/sh", "-c", "exec " + command}, variables, "");
      play.wait();
    }
    // What the sink still holds reaches the monitor later.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    (record_first ? early : recording_child)->stop(SIGINT);
    auto samples = read_raw(recording);
    if (record_first) {
      const auto found = loud_stretches(samples);
      const std::size_t skip = tone_count(short_text.codes);
      const auto cut = found.size() >= skip ? found[skip - 1].end + 48 * 500 : 0;
      samples.erase(
          samples.begin(),
          samples.begin() + std::min<std::int64_t>(cut, static_cast<std::int64_t>(samples.size())));
    }
    const Heard h = analyse(samples, dot_ms, longest_pause);
    const double error = h.length_ms - static_cast<double>(ideal_ms);
    errors.push_back(error);
    std::printf(
        "  run %d: heard %.1f ms, %+.1f ms (ratio %.5f); %d tones, %d silences, %d holes, longest "
        "gap"
        " %.1f ms",
        run + 1, h.length_ms, error, h.length_ms / static_cast<double>(ideal_ms), h.tones,
        h.silences, h.holes, h.longest_ms);
    if (subject.kind == "dotra") {
      walls.push_back(wall_ratio);
      std::printf("; line to totals %.5f of the ideal; CPU %.3f %%", wall_ratio, cpu_percent);
    }
    std::printf("; load average %s\n", load_average().c_str());
    if (subject.kind != "cw") {
      print_edges(tone_edges(samples, text.codes, dot_ms, every_tone()), tone_count(text.codes), h);
    }
  }
  std::sort(errors.begin(), errors.end());
  std::printf("  heard minus ideal: min %+.3f s, median %+.3f s, max %+.3f s\n",
              errors.front() / 1000, median(errors) / 1000, errors.back() / 1000);
  if (!walls.empty()) {
    std::sort(walls.begin(), walls.end());
    std::printf("  line to totals against the ideal: min %.5f, median %.5f, max %.5f\n",
                walls.front(), median(walls), walls.back());
  }
}

// Reads a pipe sink's FIFO at a steady real-time pace, 5 ms (240 frames
// of 16-bit mono) at a time, to standard output; silence when the sink has
// given nothing (it writes nothing while no stream plays).
int paced_reader(const char* fifo) {
  const int fd = open(fifo, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return 1;
  constexpr std::size_t kBytes = 480;
  char buffer[kBytes];
  auto next = Clock::now();
  for (;;) {
    next += std::chrono::milliseconds(5);
    std::this_thread::sleep_until(next);
    std::size_t got = 0;
    while (got < kBytes) {
      const ssize_t n = read(fd, buffer + got, kBytes - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    got -= got % 2;
    std::fill(buffer + got, buffer + kBytes, 0);
    if (::write(1, buffer, kBytes) != static_cast<ssize_t>(kBytes)) return 0;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc > 2 && std::strcmp(argv[1], "--paced") == 0) return paced_reader(argv[2]);
  std::printf("dot time %lld ms; times from writing a text's line to its totals line\n",
              static_cast<long long>(kDotMs));
  if (argc > 4 && std::strcmp(argv[1], "--heard") == 0) {
    heard(argv[2], argv[3], argv[4], std::vector<std::string>(argv + 5, argv + argc));
    return 0;
  }
  if (argc > 2) {
    on_device(argv[1], read_file(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "--timed") != 0) rhythm(text_lasting(60000));
  timed("no device (timed waits)", "pcm.!default {\n  type hw\n  card 31\n}\n");
}
