// Whole-process benchmark of keying at a dot time of 50 ms.
//
//   sound_bench                      the rhythm in samples (ALSA's file plugin)
//                                    and keying without a sound device
//   sound_bench --timed              keying without a sound device only
//   sound_bench NAME ASOUNDRC [VAR=value...]
//                                    keying on the device that the ALSA
//                                    configuration names (a sound server's
//                                    null sink), with these variables set
//
// The rhythm: every tone's onset and end in the WAV file against the ideal,
// and the total length. Keying is timed as a user meets it: each text from
// the moment its line is written to the program to its totals line, against
// the ideal sum of its tones and pauses; on a device, the first text 2 s
// after the dot time, then texts after 3 s and after 30 s of idle, then a
// one-minute text, with the CPU time the program used while idle and while
// keying; and, apart, a first text piped in at once with the dot time.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "encoder/alphabet.hpp"
#include "linux/tone_synth.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"
#include "support/wav.hpp"

namespace t = dotra::testing;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kDotMs = 50;

struct Text {
  std::string text;
  std::vector<std::string_view> codes;
  std::int64_t ideal_ms = 0;
};

// The word again and again until the text lasts at least ms.
Text text_lasting(std::int64_t ms, const std::string& word = "paris_") {
  Text t;
  for (std::size_t i = 0; t.ideal_ms < ms || i % word.size() != 0; ++i) {
    const char c = word[i % word.size()];
    const std::string_view code = *dotra::encoder::code_of(c);
    t.text += c;
    t.codes.push_back(code);
    for (const char e : code) t.ideal_ms += (e == '-' ? 3 : 1) * kDotMs + kDotMs;
    t.ideal_ms += 2 * kDotMs;  // the character gap is 3, one of them counted above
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
  t::RunOptions options;
  options.input = std::to_string(kDotMs) + "\n" + text.text + "\n";
  options.directory = home.path();
  options.environment = {"HOME=" + home.path(), "XDG_CONFIG_HOME=" + home.file("config")};
  options.timeout = std::chrono::minutes(3);
  const t::RunResult r = t::run_program(t::encoder_path(), options);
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

// One run of the Encoder fed line by line at chosen moments, in a home of
// its own that holds the ALSA configuration.
class Session {
 public:
  Session(const std::string& asoundrc, const std::vector<std::string>& variables) {
    if (!asoundrc.empty()) home_.write(".asoundrc", asoundrc);
    std::vector<std::string> env = {"HOME=" + home_.path(), "XDG_CONFIG_HOME=" + home_.file("config")};
    env.insert(env.end(), variables.begin(), variables.end());
    env = t::environment_with(env);
    int in[2];
    int out[2];
    int err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], 0);
      dup2(out[1], 1);
      dup2(err[1], 2);
      for (const int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
      if (chdir(home_.path().c_str()) != 0) _exit(127);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      const std::string path = t::encoder_path();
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
    const auto end = read_until(start + std::chrono::milliseconds(3 * text.ideal_ms + 10000), before + 1);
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
    while ((n = read(err_, buffer, sizeof buffer)) > 0) err_text_.append(buffer, static_cast<std::size_t>(n));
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
    for (auto at = out_text_.find(totals_); at != std::string::npos; at = out_text_.find(totals_, at + 1)) ++count;
    return count;
  }
  // Reads until the deadline, until the totals line has been seen count
  // times, or until the output ends; returns when it stopped.
  Clock::time_point read_until(Clock::time_point deadline, std::size_t count) {
    for (;;) {
      const auto now = Clock::now();
      if ((count > 0 && totals_seen() >= count) || now >= deadline) return now;
      pollfd p{out_, POLLIN, 0};
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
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
    if (length == 60000) std::printf("  CPU while keying it: %.3f %%\n", 100.0 * (s.cpu_ms() - cpu) / ms);
  }
  std::printf("  standard error: %s\n", only_the_report(s.finish()));
}

void on_device(const std::string& name, const std::string& asoundrc, const std::vector<std::string>& variables) {
  std::printf("%s:\n", name.c_str());
  const Text word = text_lasting(1, "paris");
  {
    Session s(asoundrc, variables);
    s.write(std::to_string(kDotMs));
    s.idle(2000);
    print_text("first text, 2 s after the dot time", word, s.key(word));
    s.idle(3000);
    print_text("after 3 s of idle", word, s.key(word));
    const double cpu = s.cpu_ms();
    s.idle(30000);
    std::printf("  CPU while idle for 30 s: %.4f %%\n", 100.0 * (s.cpu_ms() - cpu) / 30000.0);
    print_text("after 30 s of idle", word, s.key(word));
    const Text minute = text_lasting(60000);
    s.idle(1000);
    const double cpu_keying = s.cpu_ms();
    const double ms = s.key(minute);
    print_text("one-minute text, after 1 s of idle", minute, ms);
    std::printf("  CPU while keying it: %.3f %%\n", 100.0 * (s.cpu_ms() - cpu_keying) / ms);
    std::printf("  standard error: %s\n", only_the_report(s.finish()));
  }
  {
    Session s(asoundrc, variables);
    s.write(std::to_string(kDotMs));
    print_text("first text, piped in with the dot time", word, s.key(word));
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("dot time %lld ms; times from writing a text's line to its totals line\n",
              static_cast<long long>(kDotMs));
  if (argc > 2) {
    on_device(argv[1], read_file(argv[2]), std::vector<std::string>(argv + 3, argv + argc));
    return 0;
  }
  if (argc < 2 || std::strcmp(argv[1], "--timed") != 0) rhythm(text_lasting(60000));
  timed("no device (timed waits)", "pcm.!default {\n  type hw\n  card 31\n}\n");
}
