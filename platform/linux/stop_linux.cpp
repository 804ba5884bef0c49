// Ctrl-Z held off: SIGTSTP is caught once stops are first held, and its
// catching function stops the process at once, with the signal's default
// action, unless stops are held; then the stop waits for the thread that
// holds them. Either side takes a waiting stop by clearing its note, so it
// is taken once.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/linux/terminal_stop.hpp"

namespace dotra::platform {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free);

std::atomic<bool> g_asked{false};
std::atomic<bool> g_held{false};
bool g_catching = false;  // set and read by the thread that holds stops
struct sigaction g_catch {};

// Stops the process by SIGTSTP with its default action, with
// async-signal-safe calls only: the system discards it for an orphaned
// process group, as it would have without the catching. Returns once the
// process is continued.
void stop_by_default() {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTSTP, &plain, nullptr);
  sigset_t only;
  sigset_t before;
  sigemptyset(&only);
  sigaddset(&only, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &only, &before);
  raise(SIGTSTP);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGTSTP, &g_catch, nullptr);
}

void take_if_asked() {
  if (g_asked.exchange(false)) stop_by_default();
}

void on_stop(int) {
  const int saved = errno;
  g_asked.store(true);
  if (!g_held.load()) take_if_asked();
  errno = saved;
}

// The parent of a process, from the system's own table; 0 when unknown.
pid_t parent_of(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return 0;
  const auto close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(line.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  fields >> state >> parent;
  return parent;
}

// Whether a stop would be taken at all: the system discards Ctrl-Z for a
// process group that no shell of its session knows of (the program started
// by a terminal window itself, or left behind by its shell). Told from the
// first ancestor outside the process group: it has to be of the session.
bool stop_would_be_taken() {
  const pid_t group = getpgrp();
  const pid_t session = getsid(0);
  pid_t up = getppid();
  for (int depth = 0; up > 1 && depth < 64; ++depth) {
    if (getpgid(up) != group) return getsid(up) == session;
    up = parent_of(up);
  }
  return false;
}

}  // namespace

bool hold_stops() {
  if (!stop_would_be_taken()) return false;
  if (!g_catching) {
    struct sigaction current {};
    if (sigaction(SIGTSTP, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) return false;
    g_catch.sa_handler = &on_stop;
    sigemptyset(&g_catch.sa_mask);
    g_catch.sa_flags = SA_RESTART;
    if (sigaction(SIGTSTP, &g_catch, nullptr) != 0) return false;
    g_catching = true;
  }
  g_held.store(true);
  return true;
}

bool stop_asked() { return g_asked.load(std::memory_order_relaxed); }

void take_stop() { take_if_asked(); }

void release_stops() {
  g_held.store(false);
  take_if_asked();
}

}  // namespace dotra::platform
