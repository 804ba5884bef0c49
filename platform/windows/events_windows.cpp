// Console control events through the console control handler, which the
// system calls on a thread of its own.
#include <windows.h>

#include <atomic>
#include <system_error>
#include <thread>

#include "platform/events.hpp"
#include "platform/internal/quiet_thread.hpp"

namespace dotra::platform {
namespace {

std::atomic<EventHandler> g_handler{nullptr};

BOOL WINAPI on_control(DWORD event) {
  const EventHandler handler = g_handler.load();
  if (handler == nullptr) return FALSE;
  switch (event) {
    case CTRL_C_EVENT:
      handler(kControlC);
      return TRUE;
    case CTRL_BREAK_EVENT:
      handler(kControlBreak);
      return TRUE;
    case CTRL_CLOSE_EVENT:
      handler(kWindowClose);
      return TRUE;
    default:
      return FALSE;  // left to the system
  }
}

}  // namespace

void start_control_events(EventHandler handler) {
  g_handler.store(handler);
  SetConsoleCtrlHandler(&on_control, TRUE);
}

// The system calls the handler for each event as it comes: nothing waits.
bool event_pending() { return false; }
bool event_noted() { return false; }

bool event_taken(int event) { return event >= kControlC && event <= kWindowClose; }

// The events come to a thread of the system's: any thread of ours is quiet.
bool start_quiet_thread(void (*body)()) {
  try {
    std::thread(body).detach();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// Windows asks no program to end the way SIGTERM does: never called.
[[noreturn]] void end_by_terminate() { ExitProcess(kTerminate); }

// A closed console window is the window-CLOSE event itself, which reaches
// the handler; a console handle does not hang up.

}  // namespace dotra::platform
