// Console control events (Ctrl-C, Ctrl-Break, closing the console).
#pragma once

#include "platform/system.hpp"

namespace dotra::platform {

// Event numbers as the console control handler knows them.
inline constexpr int kControlC = 0;
inline constexpr int kControlBreak = 1;
inline constexpr int kWindowClose = 2;

using EventHandler = void (*)(int event);

// Starts taking the three console control events and hands each one to the
// handler on a thread of its own. Must run before any other thread starts.
// On Linux: SIGINT is control-C, SIGQUIT control-BREAK, SIGHUP window-CLOSE;
// one that the process was started with ignored stays ignored. An event
// stays pending (event_pending) until the handler has been called with it.
void start_control_events(EventHandler handler);

// Whether an event has come that the handler has not been called with yet.
// A failure that finds one pending came after it.
bool event_pending();

// Whether the event is taken at all (not ignored since the start).
bool event_taken(int event);

// Whether the stream is a terminal that has hung up: the terminal window was
// closed. Its reads then end and its writes fail before the window-CLOSE
// event itself arrives (if it arrives at all). The handle is looked at as
// it is: once the sound library has moved standard error to a copy (Linux),
// handle 2 is /dev/null and never hangs up; only the Encoder opens a sound
// device, and it writes nothing but its final report to standard error.
bool hung_up(Handle handle);

}  // namespace dotra::platform
