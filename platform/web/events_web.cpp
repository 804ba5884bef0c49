// The console control events of the page: its keys (Ctrl-C, Ctrl-\), its
// Break button and the closing of the tab. The page calls dotra_event from
// its event loop while the program waits (for a line, or in keying), so the
// handler runs there at once, on the one thread there is: it writes the
// report, runs the stops and ends the run before the call returns.
#include <emscripten.h>

#include "platform/events.hpp"
#include "platform/web/page.hpp"

namespace dotra::platform {
namespace {

EventHandler g_handler = nullptr;
int g_first = -1;
bool g_in_event = false;

// The page holds back an event that comes before the program takes them and
// hands it over once it does.
EM_JS(void, dotra_events_taken, (), { Module.dotraPage.eventsTaken(); });

}  // namespace

namespace web {
bool in_page_event() { return g_in_event; }
}  // namespace web

void start_control_events(EventHandler handler) {
  g_handler = handler;
  dotra_events_taken();
}

// Every write of an ending is over when its call returns: there is nothing
// that could hold the last words up.
void start_watchdog(WatchdogExpiry) {}
void arm_watchdog(std::uint32_t, std::chrono::milliseconds) {}
void disarm_watchdog() {}

// With one thread, an ending that has the process runs on this very stack,
// below the call that got here: that call is given up.
void wait_for_the_end() { web::stop_program(false, 0); }

bool event_pending() { return g_first >= 0; }
bool event_noted() { return g_first >= 0; }

bool event_taken(int event) { return event >= kControlC && event <= kWindowClose; }

// The page asks no program to end the way SIGTERM does: never called.
void end_by_terminate() { sys().exit_process(static_cast<std::uint32_t>(kTerminate)); }

}  // namespace dotra::platform

// Called by the page with the event's number. The first event that comes is
// handed to the handler; it ends the run, so the call does not come back.
extern "C" EMSCRIPTEN_KEEPALIVE void dotra_event(int event) {
  using namespace dotra::platform;
  if (g_handler == nullptr || g_first >= 0 || !event_taken(event)) return;
  g_first = event;
  g_in_event = true;
  g_handler(event);
}
