// Console control events as signals, taken on a thread of their own.
//
// The main thread catches the signals: a catching function notes each one
// as it arrives (a signal sent to the main thread alone, as a debugger sends
// it, included) and wakes the event thread, which calls the handler with the
// first one. The catching function does nothing else: no signal ends the
// process by itself, so every ending goes through the handler, and the first
// arrival is noted once and never replaced. The event thread blocks the
// signals, so that one sent to the process waits for the main thread, and a
// failure on the main thread, which asks event_pending() before it claims
// the end of the run, sees every event that came before it: noted, or still
// waiting in the pending set. One sent to the event thread alone is taken
// there.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

#include "platform/events.hpp"
#include "platform/internal/quiet_thread.hpp"
#include "platform/linux/hang_up.hpp"

namespace dotra::platform {
namespace {

// The signal of each event, in event-number order, then SIGTERM, which is
// no console event of its own (kTerminate).
constexpr std::array<int, 4> kSignals = {SIGINT, SIGQUIT, SIGHUP, SIGTERM};

static_assert(std::atomic<int>::is_always_lock_free);
static_assert(std::atomic<unsigned>::is_always_lock_free);

// Set once before the first catching function is in place, read after.
sigset_t g_taken;
int g_wake = -1;
std::atomic<bool> g_started{false};
// The event of the first signal that arrived (-1 before any), and one bit
// per signal of kSignals that has arrived.
std::atomic<int> g_first{-1};
std::atomic<unsigned> g_arrived{0};

int index_of(int signal_number) {
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    if (kSignals[i] == signal_number) return static_cast<int>(i);
  }
  return -1;
}

bool taken(int signal_number) {
  return g_started.load() && sigismember(&g_taken, signal_number) == 1;
}

// Notes a signal that has arrived and wakes the event thread, with
// async-signal-safe calls only.
void arrive(int signal_number) {
  const int index = index_of(signal_number);
  if (index < 0) return;
  g_arrived.fetch_or(1u << static_cast<unsigned>(index));
  int none = -1;
  (void)g_first.compare_exchange_strong(none, index);
  const std::uint64_t one = 1;
  (void)!::write(g_wake, &one, sizeof one);
}

// Runs as the signal arrives, on the main thread (or a thread that it
// started later, when the main thread cannot take the signal at once).
void on_signal(int signal_number) {
  const int saved = errno;
  arrive(signal_number);
  errno = saved;
}

// A taken signal sent to the calling thread alone, as the kernel shows the
// thread's own pending set; 0 when there is none.
int sent_to_this_thread() {
  const int fd = ::open("/proc/thread-self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[4096];
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  text[n] = '\0';
  const char* line = std::strstr(text, "\nSigPnd:");
  if (line == nullptr) return 0;
  const unsigned long long pending = std::strtoull(line + 8, nullptr, 16);
  for (const int signal_number : kSignals) {
    if (sigismember(&g_taken, signal_number) == 1 && (pending >> (signal_number - 1) & 1) != 0) {
      return signal_number;
    }
  }
  return 0;
}

// A taken signal that has been sent but not yet handed to a thread.
bool signal_queued(int signal_number) {
  sigset_t pending;
  return sigpending(&pending) == 0 && taken(signal_number) &&
         sigismember(&pending, signal_number) == 1;
}

bool any_queued() {
  sigset_t pending;
  if (sigpending(&pending) != 0) return false;
  for (const int signal_number : kSignals) {
    if (sigismember(&g_taken, signal_number) == 1 && sigismember(&pending, signal_number) == 1) {
      return true;
    }
  }
  return false;
}

// A descriptor of the library's own is no place for a standard stream that
// the process was started without: the rest of the set-up holds those
// numbers open as streams.
int above_standard_streams(int fd) {
  if (fd < 0 || fd > STDERR_FILENO) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  close(fd);
  return moved;
}

// SIGTERM is the closed window when a hang-up came with it (a shell sends
// its stopped jobs SIGHUP, then SIGTERM, as its terminal closes) or the
// terminal has hung up; otherwise the end by the signal itself.
int event_of_terminate() {
  if (!taken(SIGHUP)) return kTerminate;
  if ((g_arrived.load() & (1u << kWindowClose)) != 0 || signal_queued(SIGHUP)) return kWindowClose;
  for (const int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (hung_up(stream)) return kWindowClose;
  }
  return kTerminate;
}

// The event thread: hands the first event that has arrived to the handler,
// which ends the process, and takes a signal sent to this thread alone
// itself. wake is written by every arrival; pending shows a signal waiting
// for this thread or the process, and is only looked at, never read.
[[noreturn]] void take_events(int wake, int pending, EventHandler handler) {
  for (;;) {
    std::array<pollfd, 2> ready{pollfd{wake, POLLIN, 0}, pollfd{pending, POLLIN, 0}};
    if (poll(ready.data(), ready.size(), -1) < 0) continue;
    std::uint64_t count = 0;
    (void)!::read(wake, &count, sizeof count);
    const int first = g_first.load();
    if (first >= 0) {
      handler(first == kTerminate ? event_of_terminate() : first);  // ends the process
    }
    if ((ready[1].revents & POLLIN) == 0) continue;
    if (const int own = sent_to_this_thread()) {
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, own);
      const timespec now{0, 0};
      if (sigtimedwait(&only, nullptr, &now) == own) arrive(own);
      continue;
    }
    // The process's signal, which the main thread takes in a moment.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The signals of the events that the process takes: all but those it was
// started with ignored (a background job, nohup), which stay ignored.
sigset_t signals_to_take() {
  sigset_t signals;
  sigemptyset(&signals);
  for (const int signal_number : kSignals) {
    struct sigaction current {};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&signals, signal_number);
  }
  return signals;
}

// Puts the action in place for every taken signal. The catching function
// runs one at a time on a thread; the interrupted calls go on where the
// system can restart them, and the rest retry themselves.
void set_action(void (*action)(int)) {
  struct sigaction setting {};
  setting.sa_handler = action;
  setting.sa_mask = g_taken;
  setting.sa_flags = SA_RESTART;
  for (const int signal_number : kSignals) {
    if (sigismember(&g_taken, signal_number) == 1) sigaction(signal_number, &setting, nullptr);
  }
}

}  // namespace

void start_control_events(EventHandler handler) {
  g_taken = signals_to_take();
  if (sigisemptyset(&g_taken) == 1) return;
  // Blocked while the catching is set up and the event thread starts, which
  // keeps them blocked; a signal that comes meanwhile waits for the main
  // thread.
  pthread_sigmask(SIG_BLOCK, &g_taken, nullptr);
  const int wake = above_standard_streams(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  const int pending = above_standard_streams(signalfd(-1, &g_taken, SFD_CLOEXEC | SFD_NONBLOCK));
  if (wake < 0 || pending < 0) {
    // No way to take them: they keep their usual effect.
    if (wake >= 0) ::close(wake);
    if (pending >= 0) ::close(pending);
    pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
    return;
  }
  g_wake = wake;
  g_started.store(true);
  set_action(&on_signal);
  try {
    std::thread(take_events, wake, pending, handler).detach();
  } catch (const std::system_error&) {
    // No thread to take them: they get their usual effect back before any
    // can arrive.
    set_action(SIG_DFL);
    g_started.store(false);
    g_wake = -1;
    ::close(wake);
    ::close(pending);
  }
  pthread_sigmask(SIG_UNBLOCK, &g_taken, nullptr);
}

bool start_quiet_thread(void (*body)()) {
  sigset_t events;
  sigset_t before;
  sigemptyset(&events);
  for (const int signal_number : kSignals) sigaddset(&events, signal_number);
  // The new thread starts with the mask of this one; a signal that comes
  // meanwhile waits for this thread.
  pthread_sigmask(SIG_BLOCK, &events, &before);
  bool started = true;
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    started = false;
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return started;
}

bool event_pending() {
  if (!g_started.load()) return false;
  return g_first.load() >= 0 || any_queued();
}

bool event_noted() { return g_first.load(std::memory_order_relaxed) >= 0; }

bool event_taken(int event) {
  return event >= 0 && event < static_cast<int>(kSignals.size()) &&
         taken(kSignals[static_cast<std::size_t>(event)]);
}

[[noreturn]] void end_by_terminate() {
  struct sigaction plain {};
  plain.sa_handler = SIG_DFL;
  sigemptyset(&plain.sa_mask);
  sigaction(SIGTERM, &plain, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, SIGTERM);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  raise(SIGTERM);
  // Not reached: the default action ends the process.
  ::_exit(128 + SIGTERM);
}

bool hung_up(Handle handle) {
  // A hung-up terminal fails even isatty, so the test is on the device: a
  // character device that reports a hang-up. (A pipe whose writer is gone
  // reports one too, and is no terminal.)
  struct stat st {};
  if (fstat(handle, &st) != 0 || !S_ISCHR(st.st_mode)) return false;
  pollfd state{handle, 0, 0};
  return poll(&state, 1, 0) == 1 && (state.revents & POLLHUP) != 0;
}

}  // namespace dotra::platform
