// Console control events as signals, taken on a thread of their own.
#include <pthread.h>
#include <signal.h>

#include <thread>

#include "platform/events.hpp"

namespace dotra::platform {

void start_control_events(EventHandler handler) {
  sigset_t events;
  sigemptyset(&events);
  sigaddset(&events, SIGINT);
  sigaddset(&events, SIGQUIT);
  sigaddset(&events, SIGHUP);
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
