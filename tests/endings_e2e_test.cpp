// The ends of a run that race with the kernel, end to end: the terminal
// closed while a program waits, keys or writes; an event that comes just
// before the end of the input; output that nobody takes; and an event in
// the first moments of a run. Each is a race, so each is run many times.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/terminal.hpp"
#include "support/text.hpp"

using dotra::testing::cp866;
using dotra::testing::RunOptions;
using dotra::testing::RunResult;
using dotra::testing::TempDir;
using dotra::testing::TerminalOptions;
using dotra::testing::TerminalSession;
using dotra::testing::wait_for_file_text;

namespace {

using namespace std::chrono_literals;

const std::string kWindowClose =
    "iolib: error (200): program aborting due to window-CLOSE event\r\n";
const std::string kControlC = "iolib: error (200): program aborting due to control-C event\r\n";

// The dialogue as a UTF-8 terminal shows it, and as the files keep it.
const std::string kDotTimePrompt = "вводов: ";
const std::string kTextPrompt = "вместо \" \" используйте \"_\": \r\n";
const std::string kLayoutQuestion(dotra::testing::dialogue::utf8::kLayoutQuestion);
const std::string kCodePrompt(dotra::testing::dialogue::utf8::kCodePrompt);

// Whether the main thread of the process is inside the system call, on the
// descriptor when one is given.
bool in_call(int pid, long number, int fd = -1) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long current = -1;
  std::string first;
  if (!(in >> current >> first) || current != number) return false;
  return fd < 0 || std::stol(first, nullptr, 16) == fd;
}

bool wait_in_call(int pid, long number, int fd = -1) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (in_call(pid, number, fd)) return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

std::string file_content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// The child of a process that runs the program (the job an interactive
// shell has started, the program that strace runs), once it has started.
int child_running(int pid, const std::string& program) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
    for (int child; in >> child;) {
      std::error_code gone;
      const auto exe =
          std::filesystem::read_symlink("/proc/" + std::to_string(child) + "/exe", gone);
      if (!gone && exe == program) return child;
    }
    std::this_thread::sleep_for(200us);
  }
  return -1;
}

// Whether the process has ended (it may be left unreaped).
bool ended(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close == std::string::npos || line.substr(close + 2, 1) == "Z";
}

bool wait_ended(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ended(pid)) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// Waits (a second at most) until no thread of the process has the signal
// pending any more: the program has taken it.
void wait_taken(int pid, int signal) {
  const auto deadline = std::chrono::steady_clock::now() + 1s;
  const unsigned long long bit = 1ULL << (signal - 1);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    bool pending = false;
    for (std::string line; std::getline(in, line);) {
      if (line.starts_with("SigPnd:") || line.starts_with("ShdPnd:")) {
        pending = pending || (std::stoull(line.substr(7), nullptr, 16) & bit) != 0;
      }
    }
    if (!pending) return;
    std::this_thread::sleep_for(100us);
  }
}

// Whether the process is stopped (by Ctrl-Z, or by reading its terminal
// from the background).
bool wait_stopped(int pid) {
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    const auto close = line.rfind(')');
    if (close != std::string::npos && line.substr(close + 2, 1) == "T") return true;
    std::this_thread::sleep_for(200us);
  }
  return false;
}

// One moment at which the terminal is closed.
struct Moment {
  const char* name;
  bool decoder;
  // The screen (the Encoder's prompts) or unit 0 (the Decoder's) shows each
  // text, then the keys are typed.
  std::vector<std::pair<std::string, std::string>> steps;
  // Then the program waits in a read of its standard input (not so while
  // it keys or writes).
  bool reading = false;
  // Stops the terminal's output (Ctrl-S) before the last keys, so that the
  // program is writing when the terminal closes.
  bool stop_output = false;
  std::string last_keys = {};
  // The file the run leaves (CP866), as a test of it.
  std::function<bool(const std::string&)> file_ok;
  // What the Decoder wrote to unit 0 before the report (CP866).
  std::string unit_0 = {};
};

void PrintTo(const Moment& m, std::ostream* os) { *os << m.name; }

std::function<bool(const std::string&)> exactly(std::string content) {
  return [content](const std::string& file) { return file == content; };
}

// The echo record of a text, then whole marks of its E characters only.
std::function<bool(const std::string&)> echo_then_marks_of_e(std::string echo) {
  return [echo](const std::string& file) {
    if (!file.starts_with(echo)) return false;
    const std::string marks = file.substr(echo.size());
    if (marks.size() % 2 != 0) return false;
    for (std::size_t i = 0; i < marks.size(); i += 2) {
      if (marks.compare(i, 2, ". ") != 0) return false;
    }
    return true;
  };
}

const std::string kTwentyE(20, 'E');
const std::string kLongCodeLine = [] {
  std::string line = "-";
  for (int i = 0; i < 1000; ++i) line += "|-";
  return line;
}();
const std::string kDecoderPrefix =
    cp866(kLayoutQuestion) + " e\r\n \r\n \r\n" + cp866(kCodePrompt) + "\r\n";

const Moment kMoments[] = {
    {.name = "EncoderAtTheDotTime",
     .decoder = false,
     .steps = {{kDotTimePrompt, ""}},
     .reading = true,
     .file_ok = [](const std::string& file) { return file.empty(); }},
    {.name = "EncoderAtTheTextPrompt",
     .decoder = false,
     .steps = {{kDotTimePrompt, "0\n"}, {kTextPrompt, "E\n"}, {kTextPrompt, ""}},
     .reading = true,
     .file_ok = exactly(" E\r\n.  \r\n \r\n")},
    {.name = "EncoderKeying",
     .decoder = false,
     .steps = {{kDotTimePrompt, "20\n"}, {kTextPrompt, kTwentyE + "\n"}, {"#", ""}},
     .reading = false,
     .file_ok = echo_then_marks_of_e(" " + kTwentyE + "\r\n")},
    {.name = "EncoderWriting",
     .decoder = false,
     .steps = {{kDotTimePrompt, "0\n"}, {kTextPrompt, ""}},
     .stop_output = true,
     .last_keys = kTwentyE + "\n",
     .file_ok = echo_then_marks_of_e(" " + kTwentyE + "\r\n")},
    {.name = "DecoderAtTheLayoutQuestion",
     .decoder = true,
     .steps = {{kLayoutQuestion, ""}},
     .reading = true,
     .file_ok = exactly(cp866(kLayoutQuestion)),
     .unit_0 = cp866(kLayoutQuestion)},
    {.name = "DecoderAtTheCodePrompt",
     .decoder = true,
     .steps = {{kLayoutQuestion, "e\n"}, {kCodePrompt, ""}},
     .reading = true,
     .file_ok = exactly(kDecoderPrefix),
     .unit_0 = cp866(kLayoutQuestion + kCodePrompt) + "\r\n"},
    {.name = "DecoderWriting",
     .decoder = true,
     .steps = {{kLayoutQuestion, "e\n"}, {kCodePrompt, ""}},
     .stop_output = true,
     .last_keys = kLongCodeLine + "\n",
     .file_ok =
         [](const std::string& file) {
           // The echo of the line, then whole letters.
           if (!file.starts_with(kDecoderPrefix + " ")) return false;
           const std::size_t letters = file.find_first_not_of("-|\r\n ", kDecoderPrefix.size());
           return letters == std::string::npos ||
                  file.find_first_not_of('T', letters) == std::string::npos;
         }},
};

// How often each moment is tried: the race goes one way or the other in
// every run.
constexpr int kRepeats = 8;

constexpr char kUtf8Locale[] = "LANG=C.UTF-8";

class HangUp : public ::testing::TestWithParam<Moment> {};

// An interactive bash on a terminal of its own in dir, at its prompt.
TerminalOptions shell_options(const TempDir& dir) {
  return {dir.path(), {kUtf8Locale, "PS1=ready> "}, {"--norc", "--noprofile", "-i"}};
}

// Starts the moment's program as a job of the shell (in the background with
// "&"), its standard error to the file err, and plays the moment's steps:
// the Decoder's dialogue is seen in that file. The job's pid goes to pid.
void start_job(TerminalSession& shell, const Moment& moment, const std::string& err,
               bool background, int& pid) {
  ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
  const std::string program =
      moment.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path();
  shell.type(program + " 2>" + err + (background ? " &\n" : "\n"));
  pid = child_running(shell.pid(), program);
  ASSERT_GT(pid, 0);
  for (const auto& [text, keys] : moment.steps) {
    if (moment.decoder) {
      ASSERT_TRUE(wait_for_file_text(err, cp866(text))) << file_content(err);
    } else {
      ASSERT_TRUE(shell.wait_for(text)) << shell.screen();
    }
    shell.type(keys);
  }
}

// The run ended as the closed window: the report in err after what the
// moment left there, and the file as the moment leaves it.
void expect_window_closed(const Moment& moment, const TempDir& dir, const std::string& err) {
  EXPECT_BYTES(file_content(err), moment.unit_0 + kWindowClose);
  const std::string file = dir.read(moment.decoder ? "dotra_in.txt" : "dotra_out.txt");
  EXPECT_TRUE(moment.file_ok(file)) << file;
}

// The program leads the terminal's session: the kernel sends it SIGHUP, but
// only after it has ended its reads and failed its writes.
TEST_P(HangUp, LeadingItsSessionIsTheWindowCloseEvent) {
  const Moment& moment = GetParam();
  for (int run = 0; run < kRepeats; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    TerminalOptions options{
        .directory = dir.path(), .environment = {kUtf8Locale}, .error_on_pipe = false};
    // The Encoder's report can be seen on a pipe; the Decoder writes its
    // dialogue to standard error, which stays on the terminal.
    options.error_on_pipe = !moment.decoder;
    TerminalSession terminal(
        moment.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
    for (const auto& [text, keys] : moment.steps) {
      ASSERT_TRUE(terminal.wait_for(text)) << terminal.screen();
      terminal.type(keys);
    }
    if (moment.stop_output) {
      terminal.type("\x13");  // Ctrl-S
      terminal.type(moment.last_keys);
      ASSERT_TRUE(wait_in_call(terminal.pid(), SYS_write, moment.decoder ? 2 : 1));
      std::this_thread::sleep_for(20ms);
    } else if (moment.reading) {
      ASSERT_TRUE(wait_in_call(terminal.pid(), SYS_read, 0));
    }
    EXPECT_EQ(terminal.hang_up(), 2);
    if (!moment.decoder) {
      EXPECT_BYTES(terminal.error_output(), kWindowClose);
    }
    const std::string file = dir.read(moment.decoder ? "dotra_in.txt" : "dotra_out.txt");
    EXPECT_TRUE(moment.file_ok(file)) << file;
  }
}

// The program is a job of an interactive shell: nobody but the shell sends
// it SIGHUP, and the shell does so late, if at all. Its standard error goes
// to a file, where the report can be seen.
TEST_P(HangUp, AsAJobOfAnInteractiveShellIsTheWindowCloseEvent) {
  const Moment& moment = GetParam();
  if (moment.decoder && moment.stop_output) {
    GTEST_SKIP() << "the Decoder writes to its standard error, which is a file here";
  }
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  for (int run = 0; run < kRepeats; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    TerminalSession shell("/bin/bash", shell_options(dir));
    const std::string err = dir.file("err.txt");
    int pid = -1;
    ASSERT_NO_FATAL_FAILURE(start_job(shell, moment, err, false, pid));
    if (moment.stop_output) {
      shell.type("\x13");
      shell.type(moment.last_keys);
      ASSERT_TRUE(wait_in_call(pid, SYS_write, 1));
    } else if (moment.reading) {
      ASSERT_TRUE(wait_in_call(pid, SYS_read, 0));
    }
    shell.hang_up();
    ASSERT_TRUE(wait_ended(pid));
    expect_window_closed(moment, dir, err);
  }
}

// The program is a stopped job of an interactive shell when the terminal
// closes: stopped by Ctrl-Z, or, started in the background, by its first
// read of the terminal. bash sends a stopped job SIGHUP, SIGCONT, SIGTERM
// and SIGCONT one right after the other; the run ends as the closed window
// all the same, with its report, and not by SIGTERM.
TEST_P(HangUp, AsAStoppedJobOfAnInteractiveShellIsTheWindowCloseEvent) {
  const Moment& moment = GetParam();
  if (moment.stop_output) GTEST_SKIP() << "a stopped job writes nothing";
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  for (const bool background : {false, true}) {
    // From the background only at the first prompt: nothing can be typed
    // to a background job.
    if (background && moment.steps.size() > 1) continue;
    for (int run = 0; run < kRepeats; ++run) {
      SCOPED_TRACE((background ? "background, run " : "Ctrl-Z, run ") + std::to_string(run));
      TempDir dir;
      TerminalSession shell("/bin/bash", shell_options(dir));
      const std::string err = dir.file("err.txt");
      int pid = -1;
      ASSERT_NO_FATAL_FAILURE(start_job(shell, moment, err, background, pid));
      if (!background) {
        if (moment.reading) {
          ASSERT_TRUE(wait_in_call(pid, SYS_read, 0));
        }
        shell.type("\x1a");  // Ctrl-Z
      }
      ASSERT_TRUE(wait_stopped(pid));
      // The shell sends SIGCONT as well only to a job that it knows to be
      // stopped (one that it has not heard of yet would stay stopped with
      // its hang-up pending, as every program that takes SIGHUP would):
      // it tells of the stop at once after Ctrl-Z, and of a background job
      // when asked.
      bool told = false;
      for (int ask = 0; ask < 100 && !told; ++ask) {
        if (background) shell.type("jobs\n");
        told = shell.wait_for("Stopped", background ? 200ms : 20s);
      }
      ASSERT_TRUE(told) << shell.screen();
      ASSERT_TRUE(shell.wait_for("ready> ")) << shell.screen();
      shell.hang_up();
      ASSERT_TRUE(wait_ended(pid));
      expect_window_closed(moment, dir, err);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Moments, HangUp, ::testing::ValuesIn(kMoments),
                         [](const auto& p) { return std::string(p.param.name); });

// The Encoder with each standard stream as the test sets it: a terminal
// that is not its controlling one (the program runs in a session of its
// own, so the terminal's hang-up sends it no SIGHUP), a pipe that the test
// writes to or reads from, or closed. Its working directory is dir, which
// is also its home (and so holds its ALSA configuration).
enum class StreamIs { terminal, pipe, closed };

class OwnSession {
 public:
  OwnSession(const std::string& dir, StreamIs in, StreamIs out, StreamIs err) {
    int slave = -1;
    if (openpty(&master_, &slave, nullptr, nullptr, nullptr) != 0) return;
    fcntl(master_, F_SETFD, FD_CLOEXEC);  // the terminal hangs up once the test closes it
    termios mode{};
    tcgetattr(slave, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(slave, TCSANOW, &mode);
    int pipes[3][2] = {{-1, -1}, {-1, -1}, {-1, -1}};
    const StreamIs streams[3] = {in, out, err};
    for (int i = 0; i < 3; ++i) {
      if (streams[i] == StreamIs::pipe && pipe2(pipes[i], O_CLOEXEC) != 0) return;
    }
    const std::string path = dotra::testing::encoder_path();
    std::vector<std::string> env =
        dotra::testing::environment_with(dotra::testing::home_environment(dir));
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      setsid();
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      for (const int signal_number : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) {
        signal(signal_number, SIG_DFL);
      }
      for (int i = 0; i < 3; ++i) {
        if (streams[i] == StreamIs::terminal) dup2(slave, i);
        if (streams[i] == StreamIs::pipe) dup2(pipes[i][i == 0 ? 0 : 1], i);
        if (streams[i] == StreamIs::closed) close(i);
      }
      if (slave > 2) close(slave);
      if (chdir(dir.c_str()) != 0) _exit(126);
      execle(path.c_str(), path.c_str(), static_cast<char*>(nullptr), envp.data());
      _exit(127);
    }
    close(slave);
    for (int i = 0; i < 3; ++i) {
      if (pipes[i][0] < 0) continue;
      close(pipes[i][i == 0 ? 0 : 1]);
      ends_[i] = pipes[i][i == 0 ? 1 : 0];
    }
  }
  OwnSession(const OwnSession&) = delete;
  OwnSession& operator=(const OwnSession&) = delete;
  ~OwnSession() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {master_, ends_[0], ends_[1], ends_[2]}) {
      if (fd >= 0) close(fd);
    }
  }

  [[nodiscard]] int pid() const { return pid_; }
  void type(const std::string& keys) { (void)!::write(master_, keys.data(), keys.size()); }
  void write_input(const std::string& bytes) {
    (void)!::write(ends_[0], bytes.data(), bytes.size());
  }
  // Reads the terminal until it has shown text.
  bool wait_for(const std::string& text) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (screen_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      pollfd ready{master_, POLLIN, 0};
      if (poll(&ready, 1, 100) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) return false;
      screen_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }
  // Closes the terminal's master side: the terminal hangs up.
  void hang_up() {
    close(master_);
    master_ = -1;
  }
  // The exit status, or -1 when the run ended by a signal or not in 20 s.
  int wait_exit() {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) != pid_) {
      if (std::chrono::steady_clock::now() > deadline) return -1;
      std::this_thread::sleep_for(1ms);
    }
    ended_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // What the program wrote to a standard stream on a pipe (1 or 2), once
  // it has ended.
  std::string output(int stream) {
    std::string out;
    if (!ended_) return out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends_[stream], buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1;
  int ends_[3] = {-1, -1, -1};
  int pid_ = -1;
  bool ended_ = false;
  std::string screen_;
};

// SIGTERM with no hang-up before it is the closed window all the same when
// a standard stream is a terminal that has hung up: a window closed under a
// program that is not the terminal's (a job of a shell that has it, a
// program of a session of its own) gets the terminate request alone.
TEST(HungUpTerminal, ASigtermAfterItIsTheWindowCloseEvent) {
  TempDir dir;
  OwnSession run(dir.path(), StreamIs::pipe, StreamIs::terminal, StreamIs::pipe);
  run.write_input("0\n");
  ASSERT_TRUE(run.wait_for("\"_\": \r\n"));
  ASSERT_TRUE(wait_in_call(run.pid(), SYS_read, 0));
  run.hang_up();
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait_exit(), 2);
  EXPECT_BYTES(run.output(2), kWindowClose);
}

// The end of the input on a terminal that hung up while the program was
// busy (it keys a text), with no SIGHUP ever: the closed window.
TEST(HungUpTerminal, TheEndOfItsInputIsTheWindowCloseEvent) {
  TempDir dir;
  OwnSession run(dir.path(), StreamIs::terminal, StreamIs::pipe, StreamIs::pipe);
  run.type("10\n" + std::string(20, 'E') + "\n");
  ASSERT_TRUE(run.wait_for(std::string(20, 'E')));
  // Keying: 20 characters of 40 ms.
  ASSERT_TRUE(wait_in_call(run.pid(), SYS_clock_nanosleep));
  run.hang_up();
  EXPECT_EQ(run.wait_exit(), 2);
  EXPECT_BYTES(run.output(2), kWindowClose);
}

// With standard error closed, the Encoder still takes no processor while
// it waits at the text prompt, its sound device open: the set-up keeps its
// own descriptors clear of the standard streams' numbers, which the device's
// opening fills (it puts /dev/null on descriptor 2, for what a sound
// server's library reports there).
TEST(ClosedStandardError, TheEncoderWaitsAtThePromptWithoutTakingAProcessor) {
  TempDir dir;
  dir.write(".asoundrc", "pcm.!default {\n  type null\n}\n");
  OwnSession run(dir.path(), StreamIs::pipe, StreamIs::pipe, StreamIs::closed);
  run.write_input("50\n");
  ASSERT_TRUE(wait_in_call(run.pid(), SYS_read, 0));
  std::this_thread::sleep_for(100ms);
  const auto ticks = [&run] {
    std::ifstream in("/proc/" + std::to_string(run.pid()) + "/stat");
    std::string field;
    long total = 0;
    for (int i = 1; i <= 15 && in >> field; ++i) {
      if (i >= 14) total += std::stol(field);  // utime, stime
    }
    return total;
  };
  const long before = ticks();
  std::this_thread::sleep_for(1s);
  const long used = ticks() - before;
  EXPECT_LE(used, 10) << "clock ticks of processor time in 1 s at the prompt";
  kill(run.pid(), SIGINT);
  EXPECT_EQ(run.wait_exit(), 0);
}

// A closed terminal is no event for a program started with SIGHUP ignored
// (nohup): the read that the hang-up breaks off is reported as failed.
TEST(HangUpIgnored, IsTheEndOfTheInput) {
  TempDir dir;
  TerminalOptions options{
      .directory = dir.path(), .environment = {kUtf8Locale}, .error_on_pipe = true};
  // The shell's nohup, without its redirections: SIGHUP ignored, then the
  // program.
  options.arguments = {"-c", "trap '' HUP; exec " + dotra::testing::encoder_path()};
  TerminalSession terminal("/bin/sh", options);
  ASSERT_TRUE(terminal.wait_for(kDotTimePrompt)) << terminal.screen();
  ASSERT_TRUE(wait_in_call(terminal.pid(), SYS_read, 0));
  EXPECT_EQ(terminal.hang_up(), 39);
  EXPECT_TRUE(terminal.error_output().starts_with(
      "iolib: severe (39): error during read, unit -4, file CONIN$\r\n"));
}

// SIGINT, then the end of the input a moment later: the event came first
// and wins, every time, whichever thread gets there first.
TEST(EventBeforeTheEndOfInput, Wins) {
  constexpr int kRuns = 40;
  for (const bool decoder : {false, true}) {
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE((decoder ? "Decoder, run " : "Encoder, run ") + std::to_string(run));
      TempDir dir;
      RunOptions options;
      options.directory = dir.path();
      options.input = decoder ? "e\n" : "0\n";
      const std::string prompt = decoder ? "\"|\":\r\n" : "\"_\": \r\n";
      options.interrupt = RunOptions::Interrupt{.signals = {SIGINT},
                                                .after = prompt,
                                                .count = 1,
                                                .on_stderr = decoder,
                                                .when_reading = true,
                                                .then_end_input = true};
      const RunResult result = dotra::testing::run_program(
          decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
      ASSERT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_TRUE(result.err.ends_with(kControlC)) << result.err;
      EXPECT_EQ(result.err.find("severe"), std::string::npos) << result.err;
    }
  }
}

// An event that reached the program just before its terminal closed is the
// first ending, though the closed terminal ends the program's read at once
// and the kernel sends no hang-up until after that. (Both signals sent
// before the program has taken either are handed to it lowest number
// first, and the hang-up's is the lowest: so the event is sent first and
// taken, then the terminal closes.)
TEST(EventBeforeTheHangUp, Wins) {
  for (const bool decoder : {false, true}) {
    for (int run = 0; run < kRepeats; ++run) {
      SCOPED_TRACE((decoder ? "Decoder, run " : "Encoder, run ") + std::to_string(run));
      TempDir dir;
      TerminalOptions options{
          .directory = dir.path(), .environment = {kUtf8Locale}, .error_on_pipe = !decoder};
      TerminalSession terminal(
          decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
      ASSERT_TRUE(terminal.wait_for(decoder ? kLayoutQuestion : kDotTimePrompt))
          << terminal.screen();
      ASSERT_TRUE(wait_in_call(terminal.pid(), SYS_read, 0));
      kill(terminal.pid(), SIGINT);
      wait_taken(terminal.pid(), SIGINT);
      EXPECT_EQ(terminal.hang_up(), 0);
      if (!decoder) {
        EXPECT_BYTES(terminal.error_output(), kControlC);
      }
    }
  }
}

// Two events 2 ms apart: the one that came first wins, whatever their
// numbers, and the later one changes nothing. (Two signals that both come
// before the program has taken either reach it lowest number first: on a
// busy machine the second is sent once the first is taken.)
TEST(TwoEvents, TheFirstToArriveWins) {
  struct Event {
    int signal;
    int status;
    std::string report;
  };
  const Event interrupt{SIGINT, 0, kControlC};
  const Event brk{SIGQUIT, 1,
                  "iolib: error (200): program aborting due to control-BREAK event\r\n"};
  const Event hang_up{SIGHUP, 2, kWindowClose};
  const std::vector<std::pair<Event, Event>> pairs = {{hang_up, interrupt}, {interrupt, hang_up},
                                                      {brk, interrupt},     {interrupt, brk},
                                                      {hang_up, brk},       {brk, hang_up}};
  for (const auto& [first, second] : pairs) {
    for (int run = 0; run < 4; ++run) {
      SCOPED_TRACE("signals " + std::to_string(first.signal) + ", " +
                   std::to_string(second.signal) + ", run " + std::to_string(run));
      TempDir dir;
      RunOptions options;
      options.directory = dir.path();
      options.input = "0\nE\n";
      // Nothing sent by the interrupt: it only holds the input open.
      const std::string prompt = cp866(kTextPrompt);
      options.interrupt = RunOptions::Interrupt{
          .signals = {}, .after = prompt, .count = 2, .on_stderr = false, .when_reading = true};
      int pid = -1;
      bool sent = false;
      options.on_started = [&pid](int started) { pid = started; };
      options.on_output = [&](const std::string& out) {
        if (sent || out.find(prompt) == out.rfind(prompt)) return;
        sent = true;
        kill(pid, first.signal);
        std::this_thread::sleep_for(2ms);
        wait_taken(pid, first.signal);
        kill(pid, second.signal);
      };
      const RunResult result = dotra::testing::run_program(dotra::testing::encoder_path(), options);
      ASSERT_FALSE(result.timed_out);
      EXPECT_EQ(result.exit_status, first.status);
      EXPECT_BYTES(result.err, first.report);
      EXPECT_BYTES(dir.read("dotra_out.txt"), " E\r\n.  \r\n \r\n");
    }
  }
}

struct Blocked {
  const char* name;
  int signal;
  int status;  // -1: ended by the signal itself
  std::string report;
};

void PrintTo(const Blocked& b, std::ostream* os) { *os << b.name; }

class BlockedOutput : public ::testing::TestWithParam<Blocked> {};

const auto kBlockedEvents = ::testing::Values(
    Blocked{.name = "ControlC", .signal = SIGINT, .status = 0, .report = kControlC},
    Blocked{.name = "ControlBreak",
            .signal = SIGQUIT,
            .status = 1,
            .report = "iolib: error (200): program aborting due to control-BREAK event\r\n"},
    Blocked{.name = "WindowClose", .signal = SIGHUP, .status = 2, .report = kWindowClose},
    // No event: the end by SIGTERM itself, with no report, once the record
    // under way is whole.
    Blocked{.name = "Terminate", .signal = SIGTERM, .status = -1, .report = ""});

// A signal sent to the main thread alone, as a debugger or a thread-aware
// tool sends it, or to the thread that waits for events alone, ends the run
// as one sent to the process does, at a prompt and while keying; it never
// leaves the run waiting for an end that does not come.
class ThreadDirected : public ::testing::TestWithParam<Blocked> {};

TEST_P(ThreadDirected, EndsTheRunAsItsEvent) {
  const Blocked& event = GetParam();
  struct Place {
    const char* name;
    bool decoder;
    std::string input;
    RunOptions::Interrupt interrupt;
    std::function<bool(const std::string&)> file_ok;
  };
  const std::string text(100, 'E');
  const Place places[] = {
      {.name = "the Encoder's text prompt",
       .decoder = false,
       .input = "0\nE\n",
       .interrupt = {.signals = {event.signal},
                     .after = cp866(kTextPrompt),
                     .count = 2,
                     .on_stderr = false,
                     .when_reading = true,
                     .then_end_input = false,
                     .to_main_thread = true},
       .file_ok = exactly(" E\r\n.  \r\n \r\n")},
      // A hundred characters take four seconds: the event ends the keying.
      {.name = "the Encoder keying",
       .decoder = false,
       .input = "10\n" + text + "\n",
       .interrupt = {.signals = {event.signal},
                     .after = "#",
                     .count = 5,
                     .on_stderr = false,
                     .when_reading = false,
                     .then_end_input = false,
                     .to_main_thread = true},
       .file_ok =
           [&text](const std::string& file) {
             return echo_then_marks_of_e(dotra::testing::dialogue::free_records(text))(file) &&
                    file.size() <
                        dotra::testing::dialogue::free_records(text).size() + 2 * text.size();
           }},
      {.name = "the Decoder's code prompt",
       .decoder = true,
       .input = "e\n",
       .interrupt = {.signals = {event.signal},
                     .after = "\"|\":\r\n",
                     .count = 1,
                     .on_stderr = true,
                     .when_reading = true,
                     .then_end_input = false,
                     .to_main_thread = true},
       .file_ok = exactly(kDecoderPrefix)},
  };
  for (const bool to_event_thread : {false, true})
    for (const Place& place : places) {
      SCOPED_TRACE(std::string(place.name) +
                   (to_event_thread ? ", to the event thread" : ", to the main thread"));
      TempDir dir;
      RunOptions options;
      options.directory = dir.path();
      options.input = place.input;
      options.interrupt = place.interrupt;
      options.interrupt->to_main_thread = !to_event_thread;
      options.interrupt->to_event_thread = to_event_thread;
      options.timeout = 20s;
      const RunResult result = dotra::testing::run_program(
          place.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
      ASSERT_FALSE(result.timed_out) << "the event was lost";
      EXPECT_EQ(result.exit_status, event.status);
      EXPECT_EQ(result.signal, event.status < 0 ? event.signal : 0);
      EXPECT_TRUE(result.err.ends_with(event.report)) << result.err;
      if (!place.decoder) {
        EXPECT_BYTES(result.err, event.report);
      }
      const std::string file = dir.read(place.decoder ? "dotra_in.txt" : "dotra_out.txt");
      EXPECT_TRUE(place.file_ok(file)) << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Events, ThreadDirected, kBlockedEvents,
                         [](const auto& p) { return std::string(p.param.name); });

// Sends the event once the program's main thread is stuck writing to fd:
// found in the write twice, a while apart.
std::function<void(int)> interrupt_when_stuck(int fd, int signal, std::thread& sender) {
  return [fd, signal, &sender](int pid) {
    sender = std::thread([=] {
      while (wait_in_call(pid, SYS_write, fd)) {
        std::this_thread::sleep_for(50ms);
        if (in_call(pid, SYS_write, fd)) {
          kill(pid, signal);
          return;
        }
      }
    });
  };
}

// Whether a file is what the first writes of a whole run wrote: a prefix
// of it that ends in a whole mark, letter or record.
bool whole_writes_of(const std::string& full, const std::string& file, const std::string& ends) {
  return full.starts_with(file) &&
         (file.ends_with("\r\n") || (!file.empty() && ends.find(file.back()) != std::string::npos));
}

// Runs a program whose output stream (standard output of the Encoder,
// standard error of the Decoder) nobody reads, sends the event once it is
// stuck writing there, and checks how the run ended, three times over. full
// is the file of a whole run; the file left must be a prefix of it that
// ends in a whole record or in one of the characters ends.
void end_while_blocked(bool decoder, const std::string& input, const std::string& full,
                       const std::string& ends, const Blocked& event) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    RunOptions options;
    options.directory = dir.path();
    options.input = input;
    options.stdout_unread = !decoder;
    options.stderr_unread = decoder;
    options.timeout = 20s;
    std::thread sender;
    options.on_started = interrupt_when_stuck(decoder ? 2 : 1, event.signal, sender);
    const RunResult result = dotra::testing::run_program(
        decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
    sender.join();
    ASSERT_FALSE(result.timed_out) << "the event did not end the run";
    EXPECT_EQ(result.exit_status, event.status);
    EXPECT_EQ(result.signal, event.status < 0 ? event.signal : 0);
    // The report reaches a standard error that is read; one that nobody
    // reads does not take it, and it is given up.
    if (!decoder) {
      EXPECT_BYTES(result.err, event.report);
    }
    const std::string file = dir.read(decoder ? "dotra_in.txt" : "dotra_out.txt");
    EXPECT_TRUE(whole_writes_of(full, file, ends)) << file.size();
  }
}

// Ten texts of 2000 E: the pipe of one page is full during the second.
TEST_P(BlockedOutput, EndsTheEncoderWritingToAPipeNobodyReads) {
  const std::string text(2000, 'E');
  std::string marks;
  for (std::size_t i = 0; i < text.size(); ++i) marks += ". ";
  std::string input = "0\n";
  std::string full;
  for (int i = 0; i < 10; ++i) {
    input += text + "\n";
    full += dotra::testing::dialogue::free_records(text) + marks + " \r\n \r\n";
  }
  end_while_blocked(false, input, full, " ", GetParam());
}

// Ten lines of 1001 codes: the Decoder's letters fill the pipe.
TEST_P(BlockedOutput, EndsTheDecoderWritingToAPipeNobodyReads) {
  std::string input = "e\n";
  std::string full = kDecoderPrefix;
  for (int i = 0; i < 10; ++i) {
    input += kLongCodeLine + "\n";
    full += dotra::testing::dialogue::free_records(kLongCodeLine) + std::string(1001, 'T') +
            " \r\n \r\n" + cp866(kCodePrompt) + "\r\n";
  }
  end_while_blocked(true, input, full, "T", GetParam());
}

INSTANTIATE_TEST_SUITE_P(Events, BlockedOutput, kBlockedEvents,
                         [](const auto& p) { return std::string(p.param.name); });

// A terminal stopped with Ctrl-S takes no output: an event ends the run all
// the same, though its report cannot be shown. (Ctrl-C typed there would
// flush the terminal's output and so free the write.)
TEST(StoppedTerminal, AnEventEndsTheRun) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    TempDir dir;
    TerminalSession terminal(
        dotra::testing::encoder_path(),
        {.directory = dir.path(), .environment = {kUtf8Locale}, .error_on_pipe = false});
    ASSERT_TRUE(
        terminal.converse({{kDotTimePrompt, "0\n"}, {kTextPrompt, "\x13" + kTwentyE + "\n"}}));
    ASSERT_TRUE(wait_in_call(terminal.pid(), SYS_write, 1));
    kill(terminal.pid(), SIGINT);
    EXPECT_EQ(terminal.wait_exit(20s), 0);
    const std::string file = dir.read("dotra_out.txt");
    EXPECT_TRUE(echo_then_marks_of_e(" " + kTwentyE + "\r\n")(file)) << file;
  }
}

// An event in the first moments of a run: the control events are set up
// before anything else that takes time, here the first look at the
// standard streams, held up by strace for half a second. An event that
// comes meanwhile is reported when the set-up is done.
TEST(FirstMoments, AnEventDuringTheSetUpIsReported) {
  const std::string strace = "/usr/bin/strace";
  if (access(strace.c_str(), X_OK) != 0) GTEST_SKIP() << "no strace here";
  for (const bool decoder : {false, true}) {
    SCOPED_TRACE(decoder ? "Decoder" : "Encoder");
    TempDir dir;
    RunOptions options;
    options.directory = dir.path();
    const std::string program =
        decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path();
    options.arguments = {"-qq",  "-o", "/dev/null", "-e", "inject=ioctl:delay_enter=500000:when=1",
                         program};
    options.input = decoder ? "e\n" : "0\n";
    std::thread sender;
    options.on_started = [&sender, &program](int strace_pid) {
      sender = std::thread([strace_pid, &program] {
        const int pid = child_running(strace_pid, program);
        if (pid > 0 && wait_in_call(pid, SYS_ioctl)) kill(pid, SIGINT);
      });
    };
    const RunResult result = dotra::testing::run_program(strace, options);
    sender.join();
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0) << "the event ended the program before it was taken";
    EXPECT_EQ(result.exit_status, 0);
    EXPECT_BYTES(result.err, kControlC);
    EXPECT_BYTES(result.out, "");
  }
}

}  // namespace
