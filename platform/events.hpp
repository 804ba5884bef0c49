// Console control events (Ctrl-C, Ctrl-Break, closing the console).
#pragma once

namespace dotra::platform {

// Event numbers as the console control handler knows them.
inline constexpr int kControlC = 0;
inline constexpr int kControlBreak = 1;
inline constexpr int kWindowClose = 2;

using EventHandler = void (*)(int event);

// Starts taking the three console control events and hands each one to the
// handler on a thread of its own. Must run before any other thread starts.
// On Linux: SIGINT is control-C, SIGQUIT control-BREAK, SIGHUP window-CLOSE;
// one that the process was started with ignored stays ignored.
void start_control_events(EventHandler handler);

}  // namespace dotra::platform
