// The call-stack walk for failure reports.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dotra::platform {

struct Frame {
  std::string image;  // file name of the executable or library
  std::uintptr_t pc = 0;
  std::string routine;  // demangled, or empty when unknown
  int line = 0;         // 0 when unknown
  std::string source;   // empty when unknown
};

// The active routines of the calling thread, innermost first, leaving out
// the given number of innermost frames (the walk itself is never listed).
std::vector<Frame> call_stack(int skip);

}  // namespace dotra::platform
