#include "support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

extern char** environ;

namespace dotra::testing {
namespace {

void set_nonblocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Waits (ten seconds at most) until the program's main thread is blocked
// reading its standard input, as the system call it is in shows. Where the
// system does not show it, there is nothing to wait for.
void wait_until_reading_input(int pid) {
  const std::string path = "/proc/" + std::to_string(pid) + "/syscall";
  for (int i = 0; i < 20000; ++i) {
    std::ifstream in(path);
    if (!in) return;
    long number = -1;
    std::string fd;
    if (in >> number >> fd && number == SYS_read && fd == "0x0") return;
    usleep(500);
  }
}

}  // namespace

namespace {

// The child's side of start_program: the signals, limits, streams, folder
// and user it runs with, then the program itself. Never returns.
[[noreturn]] void exec_child(const std::string& path, const std::string& launcher,
                             const RunOptions& options, const int in_pipe[2], const int out_pipe[2],
                             const int err_pipe[2], std::vector<char*>& envp) {
  // Signals blocked or ignored by the test runner must not reach the child so.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (const int number : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGXFSZ}) {
    signal(number, SIG_DFL);
  }
  for (const int number : options.ignored_signals) signal(number, SIG_IGN);
  if (options.file_size_limit) {
    signal(SIGXFSZ, options.file_size_signal_default ? SIG_DFL : SIG_IGN);
    const rlimit limit{*options.file_size_limit, *options.file_size_limit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  dup2(in_pipe[0], 0);
  if (options.close_stdout) {
    close(1);
  } else {
    dup2(out_pipe[1], 1);
  }
  if (options.close_stderr) {
    close(2);
  } else {
    dup2(err_pipe[1], 2);
  }
  if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
  if (options.user && geteuid() == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 || setuid(*options.user) != 0) {
      _exit(126);
    }
  }
  std::vector<char*> argv;
  if (!launcher.empty()) argv.push_back(const_cast<char*>(launcher.c_str()));
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : options.arguments) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  execve(argv[0], argv.data(), envp.data());
  _exit(127);
}

void close_fd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Whether the interrupt is due: its text shown the count-th time.
bool interrupt_due(const RunOptions::Interrupt& interrupt, const RunResult& result) {
  const std::string& shown = interrupt.on_stderr ? result.err : result.out;
  int seen = 0;
  for (std::size_t at = shown.find(interrupt.after); at != std::string::npos;
       at = shown.find(interrupt.after, at + interrupt.after.size())) {
    ++seen;
  }
  return seen >= interrupt.count;
}

// Sends the interrupt's signals (once the program waits for input, when it
// says so), then ends the input if it says so.
// The thread of the process other than its main one that waits in poll (or
// ppoll), once there is one; -1 when none comes within 10 s.
int thread_in_poll(int pid) {
  for (int tries = 0; tries < 10000; ++tries) {
    std::error_code error;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
      const std::string tid = entry.path().filename().string();
      if (tid == std::to_string(pid)) continue;
      std::ifstream in(entry.path() / "syscall");
      long number = -1;
      if (in >> number && (number == SYS_poll || number == SYS_ppoll)) return std::stoi(tid);
    }
    usleep(1000);
  }
  return -1;
}

void send_interrupt(RunningProgram& program, const RunOptions::Interrupt& interrupt) {
  if (interrupt.when_reading) wait_until_reading_input(program.pid);
  const int event_thread = interrupt.to_event_thread ? thread_in_poll(program.pid) : -1;
  for (const int signal_number : interrupt.signals) {
    if (interrupt.to_event_thread) {
      if (event_thread > 0) syscall(SYS_tgkill, program.pid, event_thread, signal_number);
    } else if (interrupt.to_main_thread) {
      syscall(SYS_tgkill, program.pid, program.pid, signal_number);
    } else {
      kill(program.pid, signal_number);
    }
  }
  if (interrupt.then_end_input) {
    close_fd(program.input);
    close_fd(program.held_input);
  }
}

// Feeds the input and collects standard output and error until both are
// closed (or, for an unread one, until the other is), sending the
// interrupt's signals when due; kills the program at the deadline.
void exchange(RunningProgram& program, const RunOptions& options,
              std::chrono::steady_clock::time_point deadline, RunResult& result) {
  std::size_t written = 0;
  int& in_fd = program.input;
  set_nonblocking(in_fd);
  // With an interrupt pending, the input stays open until the program ends.
  auto input_done = [&] {
    if (options.interrupt) {
      program.held_input = in_fd;
    } else {
      close(in_fd);
    }
    in_fd = -1;
  };
  if (options.input.empty()) input_done();
  bool interrupted = false;
  auto interrupt_when_due = [&] {
    if (!interrupted && interrupt_due(*options.interrupt, result)) {
      send_interrupt(program, *options.interrupt);
      interrupted = true;
    }
  };
  // A stream that nobody reads is kept open, unread, until the program ends.
  int out_fd = options.stdout_unread ? -1 : program.output;
  int err_fd = options.stderr_unread ? -1 : program.error;
  char buffer[65536];
  while (out_fd >= 0 || err_fd >= 0) {
    std::vector<pollfd> fds;
    if (in_fd >= 0) fds.push_back({in_fd, POLLOUT, 0});
    if (out_fd >= 0) fds.push_back({out_fd, POLLIN, 0});
    if (err_fd >= 0) fds.push_back({err_fd, POLLIN, 0});
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timed_out = true;
      kill(program.pid, SIGKILL);
      break;
    }
    const int ready = poll(fds.data(), fds.size(), static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (const pollfd& p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == in_fd) {
        const ssize_t n =
            write(in_fd, options.input.data() + written, options.input.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        if (n < 0 && errno != EAGAIN) written = options.input.size();
        if (written == options.input.size()) input_done();
      } else {
        const ssize_t n = read(p.fd, buffer, sizeof buffer);
        if (n > 0) {
          (p.fd == out_fd ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
          if (options.interrupt) interrupt_when_due();
          if (p.fd == out_fd && options.on_output) options.on_output(result.out);
        } else if (n == 0 || errno != EAGAIN) {
          int& closed = p.fd == out_fd ? out_fd : err_fd;
          (closed == program.output ? program.output : program.error) = -1;
          close_fd(closed);
        }
      }
    }
  }
}

// Reaps the program, waiting for its end (until the deadline, when one of
// its streams is left unread and so told nothing of the end), and fills in
// how it ended and what it used.
void reap(RunningProgram& program, std::chrono::steady_clock::time_point deadline, bool unread,
          RunResult& result) {
  close_fd(program.input);
  close_fd(program.held_input);
  int status = 0;
  struct rusage usage {};
  bool reaped = false;
  if (unread) {
    while (!result.timed_out) {
      if (wait4(program.pid, &status, WNOHANG, &usage) == program.pid) {
        reaped = true;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        result.timed_out = true;
        kill(program.pid, SIGKILL);
        break;
      }
      usleep(1000);
    }
  }
  close_fd(program.output);
  close_fd(program.error);
  while (!reaped && wait4(program.pid, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  program.pid = -1;
  result.max_rss_kib = usage.ru_maxrss;
  result.wall = std::chrono::duration_cast<std::chrono::microseconds>(
      std::chrono::steady_clock::now() - program.started);
  result.cpu =
      std::chrono::microseconds((usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000L +
                                usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

// Wine's own complaint when a program's last thread loses the connection to
// its server as the process ends ("wine client error:<thread>: <text>", at
// times cut off by that very end) is the emulator's, not the program's: it
// is left out of what a Windows program wrote to standard error.
void drop_wine_client_errors(std::string& err) {
  static constexpr std::string_view kMark = "wine client error:";
  for (std::size_t at = err.find(kMark); at != std::string::npos; at = err.find(kMark, at)) {
    const std::size_t end = err.find('\n', at);
    err.erase(at, end == std::string::npos ? std::string::npos : end + 1 - at);
  }
}

}  // namespace

RunningProgram start_program(const std::string& path, const RunOptions& options) {
  // A program may end before it has read all its input; the write to its
  // closed pipe must then fail with EPIPE instead of ending the test.
  static const bool sigpipe_ignored = signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  int in_pipe[2];
  int out_pipe[2];
  int err_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0 || pipe2(out_pipe, O_CLOEXEC) != 0 ||
      pipe2(err_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  // One page, the least a pipe holds: an unread one fills soon.
  if (options.stdout_unread) fcntl(out_pipe[0], F_SETPIPE_SZ, 4096);
  if (options.stderr_unread) fcntl(err_pipe[0], F_SETPIPE_SZ, 4096);
  std::vector<std::string> env = environment_with(options.environment);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  // A built program starts through the launcher of its platform.
  const std::string launcher = path.rfind(DOTRA_BIN_DIR "/", 0) == 0 ? program_launcher() : "";

  RunningProgram program;
  program.started = std::chrono::steady_clock::now();
  program.pid = fork();
  if (program.pid < 0) throw std::runtime_error("fork failed");
  if (program.pid == 0) exec_child(path, launcher, options, in_pipe, out_pipe, err_pipe, envp);
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  program.input = in_pipe[1];
  program.output = out_pipe[0];
  program.error = err_pipe[0];
  if (options.on_started) options.on_started(program.pid);
  return program;
}

RunResult wait_for(RunningProgram& program, const RunOptions& options) {
  RunResult result;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  exchange(program, options, deadline, result);
  reap(program, deadline, options.stdout_unread || options.stderr_unread, result);
  if (windows_programs()) drop_wine_client_errors(result.err);
  return result;
}

void terminate(RunningProgram& program) {
  if (program.pid > 0) {
    kill(program.pid, SIGKILL);
    while (waitpid(program.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    program.pid = -1;
  }
  for (int* fd : {&program.input, &program.held_input, &program.output, &program.error})
    close_fd(*fd);
}

RunResult run_program(const std::string& path, const RunOptions& options) {
  RunningProgram program = start_program(path, options);
  return wait_for(program, options);
}

std::vector<std::string> environment_with(
    const std::vector<std::string>& entries,
    const std::function<bool(const std::string&)>& leave_out) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (!leave_out || !leave_out(*e)) env.emplace_back(*e);
  }
  for (const auto& add : entries) {
    const auto name = add.substr(0, add.find('=') + 1);
    std::erase_if(env, [&](const std::string& e) { return e.rfind(name, 0) == 0; });
    env.push_back(add);
  }
  return env;
}

std::vector<std::string> home_environment(const std::string& dir) {
  return {"HOME=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"};
}

std::string encoder_path() { return DOTRA_BIN_DIR "/dotra_out" DOTRA_EXE_SUFFIX; }
std::string decoder_path() { return DOTRA_BIN_DIR "/dotra_in" DOTRA_EXE_SUFFIX; }
std::string program_launcher() { return DOTRA_LAUNCHER; }
bool windows_programs() { return std::string_view(DOTRA_EXE_SUFFIX) == ".exe"; }

std::string program_file_name(const std::string& path) {
  if (!windows_programs()) return path;
  // Wine shows the root of the file system as drive Z.
  std::string name = "Z:" + path;
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

}  // namespace dotra::testing
