// Console control events as signals, taken on a thread of their own.
//
// The signals are blocked in every thread and read through a signalfd. The
// event thread waits until one is pending, calls the handler while it is
// still pending, and never takes it off: so a failure on another thread,
// which asks event_pending() before it claims the end of the run, sees every
// event that came before it.
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/events.hpp"

namespace dotra::platform {
namespace {

// The signal of each event, in event-number order.
constexpr std::array<int, 3> kSignals = {SIGINT, SIGQUIT, SIGHUP};

sigset_t g_taken;
std::atomic<bool> g_started{false};

bool taken(int signal_number) {
  return g_started.load() && sigismember(&g_taken, signal_number) == 1;
}

// The first taken event that is pending, or -1.
int pending_event() {
  if (!g_started.load()) return -1;
  sigset_t pending;
  if (sigpending(&pending) != 0) return -1;
  for (std::size_t event = 0; event < kSignals.size(); ++event) {
    if (taken(kSignals[event]) && sigismember(&pending, kSignals[event]) == 1) {
      return static_cast<int>(event);
    }
  }
  return -1;
}

}  // namespace

void start_control_events(EventHandler handler) {
  sigemptyset(&g_taken);
  bool any = false;
  for (const int signal_number : kSignals) {
    // A signal that the process was started with ignored (a background job,
    // nohup) stays ignored: blocked, it would be queued all the same.
    struct sigaction current{};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&g_taken, signal_number);
    any = true;
  }
  if (!any) return;
  // Blocked here, before any thread starts, so every later thread inherits
  // the mask and the signals stay pending until the process ends.
  pthread_sigmask(SIG_BLOCK, &g_taken, nullptr);
  int fd = signalfd(-1, &g_taken, SFD_CLOEXEC | SFD_NONBLOCK);
  if (fd >= 0 && fd <= STDERR_FILENO) {
    // A standard stream that the process was started without is no place
    // for it: the rest of the set-up holds that number open as a stream.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    fd = moved;
  }
  if (fd < 0) return;
  g_started.store(true);
  std::thread([fd, handler] {
    for (;;) {
      pollfd ready{fd, POLLIN, 0};
      if (poll(&ready, 1, -1) < 0) continue;
      const int event = pending_event();
      if (event >= 0) {
        handler(event);  // ends the process
        continue;
      }
      // Ready with nothing pending that this thread can see: nothing is
      // taken off, so no event is lost; look again a moment later.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }).detach();
}

bool event_pending() { return pending_event() >= 0; }

bool event_taken(int event) {
  return event >= 0 && event < static_cast<int>(kSignals.size()) &&
         taken(kSignals[static_cast<std::size_t>(event)]);
}

bool hung_up(Handle handle) {
  // A hung-up terminal fails even isatty, so the test is on the device: a
  // character device that reports a hang-up. (A pipe whose writer is gone
  // reports one too, and is no terminal.)
  struct stat st{};
  if (fstat(handle, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  pollfd state{handle, 0, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

}  // namespace dotra::platform
