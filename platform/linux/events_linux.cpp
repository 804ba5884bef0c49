// Console control events as signals, taken on a thread of their own.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/events.hpp"

namespace dotra::platform {

void start_control_events(EventHandler handler) {
  sigset_t events;
  sigemptyset(&events);
  bool any = false;
  for (const int signal_number : {SIGINT, SIGQUIT, SIGHUP}) {
    // A signal that the process was started with ignored (a background job,
    // nohup) stays ignored: taken by sigwait, a blocked signal would arrive
    // all the same.
    struct sigaction current{};
    if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) {
      continue;
    }
    sigaddset(&events, signal_number);
    any = true;
  }
  if (!any) return;
  // Blocked here, before any thread starts, so every later thread inherits
  // the mask and only sigwait below ever takes them.
  pthread_sigmask(SIG_BLOCK, &events, nullptr);
  std::thread([events, handler] {
    for (;;) {
      int signal_number = 0;
      if (sigwait(&events, &signal_number) != 0) continue;
      switch (signal_number) {
        case SIGINT:
          handler(kControlC);
          break;
        case SIGQUIT:
          handler(kControlBreak);
          break;
        case SIGHUP:
          handler(kWindowClose);
          break;
        default:
          break;
      }
    }
  }).detach();
}

}  // namespace dotra::platform
