// Console control events (Ctrl-C, Ctrl-Break, closing the console) and the
// call-stack walk for failure reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotra::platform {

// Event numbers as the console control handler knows them.
inline constexpr int kControlC = 0;
inline constexpr int kControlBreak = 1;
inline constexpr int kWindowClose = 2;

using EventHandler = void (*)(int event);

// Starts taking the three console control events and hands each one to the
// handler on a thread of its own. Must run before any other thread starts.
// On POSIX: SIGINT is control-C, SIGQUIT control-BREAK, SIGHUP window-CLOSE;
// one that the process was started with ignored stays ignored.
void start_control_events(EventHandler handler);

struct Frame {
  std::string image;    // file name of the executable or library
  std::uintptr_t pc = 0;
  std::string routine;  // demangled, or empty when unknown
  int line = 0;         // 0 when unknown
  std::string source;   // empty when unknown
};

// The active routines of the calling thread, innermost first, leaving out
// the given number of innermost frames (the walk itself is never listed).
std::vector<Frame> call_stack(int skip);

}  // namespace dotra::platform
