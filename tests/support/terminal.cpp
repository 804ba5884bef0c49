/*
 * Forks a program onto a new pseudo-terminal and plays the user from the master side. Output and
 * echo reach screen_ through read_some, which runs only inside wait_for and wait_exit, so the
 * screen grows only while a test waits. wait_exit and wait_child both record the end in ended_ and
 * exit_code_, so the process is reaped once and later calls return the stored code.
 */
#include "support/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

#include "support/process.hpp"

namespace dotra::testing {
namespace {

// The equals sign keeps "LANG=" from matching LANGUAGE, which is why that has its own test; "LC_"
// takes in LC_ALL, LC_CTYPE and the rest.
bool is_locale_variable(const std::string& entry) {
  return entry.rfind("LANG=", 0) == 0 || entry.rfind("LANGUAGE=", 0) == 0 ||
         entry.rfind("LC_", 0) == 0;
}

}  // namespace

TerminalSession::TerminalSession(const std::string& path, const TerminalOptions& options) {
  // The filter applies to the inherited entries only, so a LANG given in the options survives.
  std::vector<std::string> env = environment_with(options.environment, is_locale_variable);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  int error_pipe[2] = {-1, -1};
  if (options.error_on_pipe && pipe2(error_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<std::string> args = {path};
  args.insert(args.end(), options.arguments.begin(), options.arguments.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  const pid_t pid = forkpty(&master_, nullptr, nullptr, nullptr);
  if (pid < 0) throw std::runtime_error("forkpty failed");
  if (pid == 0) {
    // The signal mask and ignored signals outlive execve, and start_program makes the test process
    // ignore SIGPIPE. Without this reset the program would inherit both.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    termios mode{};
    tcgetattr(STDIN_FILENO, &mode);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);  // the program's CR LF as it is
    mode.c_lflag |= ICANON | ECHO;                  // line input with echo
    tcsetattr(STDIN_FILENO, TCSANOW, &mode);
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    // The copy made by dup2 lacks the close-on-exec flag of the pipe, so it stays open in the
    // program.
    if (options.error_on_pipe) dup2(error_pipe[1], STDERR_FILENO);
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  pid_ = pid;
  fcntl(master_, F_SETFD, FD_CLOEXEC);  // later children of the test stay off it
  if (options.error_on_pipe) {
    // While the test held this write end, error_output would never read the end of the pipe.
    close(error_pipe[1]);
    error_pipe_ = error_pipe[0];
  }
}

TerminalSession::~TerminalSession() {
  // A reaped pid may already belong to another process, so nothing is signalled once ended_ is
  // set.
  if (!ended_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (master_ >= 0) close(master_);
  if (error_pipe_ >= 0) close(error_pipe_);
}

int TerminalSession::wait_child(std::chrono::milliseconds timeout) {
  if (ended_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  for (;;) {
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) break;
    if (done < 0 && errno != EINTR) return -1;
    // A timeout leaves ended_ false, so the destructor still kills and reaps the program.
    if (std::chrono::steady_clock::now() > deadline) return -1;
    usleep(1000);
  }
  ended_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

int TerminalSession::hang_up(std::chrono::milliseconds timeout) {
  if (master_ >= 0) close(master_);
  // Keeps the destructor from closing the descriptor a second time.
  master_ = -1;
  return wait_child(timeout);
}

std::string TerminalSession::error_output() {
  std::string out;
  if (error_pipe_ < 0) return out;
  char buffer[4096];
  for (ssize_t n; (n = read(error_pipe_, buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

bool TerminalSession::read_some(std::chrono::milliseconds timeout) {
  pollfd p{master_, POLLIN, 0};
  const int ready = poll(&p, 1, static_cast<int>(timeout.count()));
  if (ready < 0) return errno == EINTR;
  // A timeout counts as still running; the callers check their own deadline and stop there.
  if (ready == 0) return true;
  char buffer[4096];
  const ssize_t n = read(master_, buffer, sizeof buffer);
  if (n > 0) {
    screen_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n < 0 && errno == EINTR) return true;
  return false;  // EIO: no process holds the terminal any more
}

bool TerminalSession::wait_for(std::string_view text, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The search comes before the deadline check, so text already on the screen is found without
    // reading. Moving past each match means that a prompt expected twice must be shown twice.
    const auto found = screen_.find(text, waited_up_to_);
    if (found != std::string::npos) {
      waited_up_to_ = found + text.size();
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !read_some(left)) return false;
  }
}

void TerminalSession::type(std::string_view keys) {
  while (!keys.empty()) {
    const ssize_t n = write(master_, keys.data(), keys.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("typing failed");
    }
    // A write may take only part of the keys; the rest goes in the next round.
    keys.remove_prefix(static_cast<std::size_t>(n));
  }
}

bool TerminalSession::converse(const std::vector<Exchange>& exchanges) {
  for (const Exchange& exchange : exchanges) {
    if (!wait_for(exchange.prompt)) return false;
    type(exchange.keys);
  }
  return true;
}

int TerminalSession::wait_exit(std::chrono::milliseconds timeout) {
  if (ended_) return exit_code_;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return -1;
    // Reading goes on during the wait because a program whose output fills the terminal's buffer
    // would block in its write and never end.
    if (!read_some(left)) break;
  }
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ended_ = true;
  exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return exit_code_;
}

}  // namespace dotra::testing
