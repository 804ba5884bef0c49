// Console control events (Ctrl-C, Ctrl-Break, closing the console).
#pragma once

#include <chrono>
#include <cstdint>

#include "platform/system.hpp"

namespace dotra::platform {

// Event numbers as the console control handler knows them.
inline constexpr int kControlC = 0;
inline constexpr int kControlBreak = 1;
inline constexpr int kWindowClose = 2;
// No console event: the request to end that SIGTERM is on Linux, when no
// hang-up came with it. The run ends without a report, by that signal
// itself (end_by_terminate), once the stops have run.
inline constexpr int kTerminate = 3;

using EventHandler = void (*)(int event);

// Starts taking the three console control events and hands the first one
// that arrives to the handler on a thread of its own (on the web: called by
// the page's event loop while the program waits); later ones are not handed
// on. Must run before any other thread starts. On Linux: SIGINT is
// control-C, SIGQUIT control-BREAK, SIGHUP window-CLOSE, whichever thread
// it was sent to; SIGTERM is window-CLOSE when a hang-up came with it or a
// standard stream is a terminal that has hung up, kTerminate otherwise. A
// signal that the process was started with ignored stays ignored; no other
// one ends the process by itself.
void start_control_events(EventHandler handler);

// The watch over the last words of an ending: while armed, the process is
// ended by expire(status) once the time has passed without a disarm. Started
// with the run; on Linux and Windows it keeps a thread of its own, which
// never takes the events. On the web, where every write of the last words
// is over when its call returns, nothing can hold them up, and nothing
// watches.
using WatchdogExpiry = void (*)(std::uint32_t status);
void start_watchdog(WatchdogExpiry expire);
void arm_watchdog(std::uint32_t status, std::chrono::milliseconds within);
void disarm_watchdog();

// Another ending has the process: the calling thread gives up and never
// returns. A thread waits here for the process to end; on the web, which
// has one thread, the call under way is stopped.
[[noreturn]] void wait_for_the_end();

// Whether an event has come (it may not have reached the handler yet). A
// failure that finds one came after it.
bool event_pending();

// Whether an event has come and been noted: event_pending() without the
// look at the pending set, cheap enough for every record.
bool event_noted();

// Whether the event is taken at all (not ignored since the start).
bool event_taken(int event);

// Ends the process by SIGTERM with its default action, so that the parent
// sees the signal (Linux; Windows has no kTerminate).
[[noreturn]] void end_by_terminate();

}  // namespace dotra::platform
