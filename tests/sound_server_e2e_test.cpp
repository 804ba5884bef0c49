// The Encoder behind a real sound server: a private PulseAudio server with a
// null sink, reached through ALSA's pulse plugin. A stream that runs dry (the
// program stopped as a shell stops a job, longer than its queue lasts) is
// replaced without ever leaving the server without one of the program's
// streams: a server left without any mixes silence ahead, up to 2 s, that
// the next stream has to wait behind. The server's own event log tells the
// order in which its streams came and went.
//
// This is the check against the real server and its plugin only: whether
// the plugin reports the stream dry at all varies from run to run, so this
// test does not reach the replacement every time. The back-end's logic of
// recovery (a server's stream replaced and the old one closed, a card's
// prepared, a suspended one prepared, one that would not un-pause) is the
// scripted ALSA stand-in's to check, in every run (sound_e2e_test.cpp).
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/wav.hpp"

extern char** environ;

using dotra::testing::RunResult;
using dotra::testing::TempDir;

namespace {

using namespace std::chrono_literals;

const std::string kEndOfInput = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$";

std::string find_program(const std::string& name) {
  std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
  for (std::string dir; std::getline(path, dir, ':');) {
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return "";
}

bool has_pulse_plugin() {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib", error)) {
    if (std::filesystem::exists(entry.path() / "alsa-lib/libasound_module_pcm_pulse.so"))
      return true;
  }
  return false;
}

// A process of the test's own (not one of the programs), its output to a file.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::vector<std::string>& variables,
          const std::string& output) {
    std::vector<std::string> env = dotra::testing::environment_with(variables);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process() { stop(); }
  [[nodiscard]] bool started() const { return pid_ > 0; }
  void wait() {
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
  }
  void stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

bool wait_until(const std::function<bool()>& done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

// What the event log says of the server's playback streams, in order:
// "+N" for a stream that came, "-N" for one that went.
std::vector<std::string> stream_events(const std::string& log) {
  std::vector<std::string> events;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    for (const auto& [kind, sign] : {std::pair{"new", "+"}, std::pair{"remove", "-"}}) {
      const std::string head = std::string("Event '") + kind + "' on sink-input #";
      if (line.rfind(head, 0) == 0) events.push_back(sign + line.substr(head.size()));
    }
  }
  return events;
}

// The Encoder stopped for 1 s (its queue holds at most 250 ms) in the
// middle of a text: the stream that ran dry is replaced by a fresh one that
// the server has before the old one goes, and the dialogue and the file are
// those of a run without a stop. (The plugin does not always tell that the
// stream ran dry; then the same stream goes on, which is as good.)
TEST(SoundServer, AStreamThatRanDryIsReplacedWithoutLeavingTheServerWithoutOne) {
  if (dotra::testing::windows_programs()) GTEST_SKIP() << "the Windows programs have no ALSA";
  const std::string pulseaudio = find_program("pulseaudio");
  const std::string pactl = find_program("pactl");
  if (pulseaudio.empty() || pactl.empty() || !has_pulse_plugin()) {
    GTEST_SKIP() << "no PulseAudio server, pactl or ALSA pulse plugin here";
  }
  // The first text (3 s) outlasts the silence that the server mixed ahead
  // before the first stream came, so that the queue is the program's own;
  // the second is stopped at its second character.
  struct Case {
    const char* texts;
    int stop_at_mark;  // stopped once this many "#" have been shown
  };
  const Case cases[] = {{"tttttttttt\nsos", 12}};
  for (const Case& c : cases) {
    TempDir server_dir;
    const std::string socket = server_dir.file("native");
    const std::vector<std::string> server_env = {"HOME=" + server_dir.path(),
                                                 "XDG_RUNTIME_DIR=" + server_dir.path(),
                                                 "PULSE_RUNTIME_PATH=" + server_dir.path()};
    Process server(
        {pulseaudio, "--daemonize=no", "-n", "--exit-idle-time=-1", "--use-pid-file=no",
         "--disallow-exit", "--log-target=stderr", "-L", "module-null-sink sink_name=test", "-L",
         "module-native-protocol-unix socket=" + socket + " auth-anonymous=1"},
        server_env, server_dir.file("server.log"));
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(socket); }))
        << "the server did not start";
    // The event log (line by line as it comes), known to be listening once
    // it has seen a sink come that is loaded for it.
    Process events({find_program("stdbuf"), "-oL", pactl, "-s", "unix:" + socket, "subscribe"},
                   server_env, server_dir.file("events"));
    ASSERT_TRUE(events.started());
    int markers = 0;
    ASSERT_TRUE(wait_until([&] {
      if (server_dir.read("events").find("Event 'new' on sink #") != std::string::npos) return true;
      Process marker({pactl, "-s", "unix:" + socket, "load-module", "module-null-sink",
                      "sink_name=marker" + std::to_string(++markers)},
                     server_env, server_dir.file("marker"));
      marker.wait();
      return false;
    })) << "the event log does not listen";

    TempDir recorded;
    recorded.write(".asoundrc", dotra::testing::wav_file_device(recorded.file("out.wav")));
    dotra::testing::RunOptions options;
    options.input = std::string("50\n") + c.texts + "\n";
    options.directory = recorded.path();
    options.environment = dotra::testing::home_environment(recorded.path());
    const RunResult reference =
        dotra::testing::run_program(dotra::testing::encoder_path(), options);
    ASSERT_EQ(reference.exit_status, 24);

    TempDir dir;
    dir.write(".asoundrc", "pcm.!default {\n  type pulse\n  server \"unix:" + socket + "\"\n}\n");
    options.directory = dir.path();
    options.environment = dotra::testing::home_environment(dir.path());
    int pid = -1;
    bool stopped = false;
    options.on_started = [&pid](int started) { pid = started; };
    options.on_output = [&](const std::string& out) {
      if (stopped || std::count(out.begin(), out.end(), '#') < c.stop_at_mark) return;
      stopped = true;
      kill(pid, SIGSTOP);
      std::this_thread::sleep_for(1000ms);
      kill(pid, SIGCONT);
    };
    const RunResult run = dotra::testing::run_program(dotra::testing::encoder_path(), options);
    EXPECT_TRUE(stopped) << c.texts;
    EXPECT_EQ(run.exit_status, 24) << c.texts;
    EXPECT_BYTES(run.out, reference.out) << c.texts;
    EXPECT_BYTES(dir.read("dotra_out.txt"), recorded.read("dotra_out.txt")) << c.texts;
    EXPECT_EQ(run.err.rfind(kEndOfInput + "\r\n", 0), 0u) << c.texts << ":\n" << run.err;

    // Every stream but the last goes only once the next has come.
    ASSERT_TRUE(wait_until([&] {
      const auto e = stream_events(server_dir.read("events"));
      return !e.empty() && e.back()[0] == '-' &&
             std::count_if(e.begin(), e.end(), [](const std::string& s) { return s[0] == '+'; }) ==
                 std::count_if(e.begin(), e.end(),
                               [](const std::string& s) { return s[0] == '-'; });
    })) << c.texts
        << ": the streams did not all go:\n"
        << server_dir.read("events");
    const std::vector<std::string> streams = stream_events(server_dir.read("events"));
    std::set<std::string> live;
    for (std::size_t i = 0; i < streams.size(); ++i) {
      const std::string id = streams[i].substr(1);
      if (streams[i][0] == '+') {
        live.insert(id);
      } else {
        live.erase(id);
        EXPECT_TRUE(!live.empty() || i + 1 == streams.size())
            << c.texts << ": the server had none of the program's streams after " << streams[i]
            << " (event " << i << ")";
      }
    }
  }
}

}  // namespace
