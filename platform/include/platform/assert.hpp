// The one way a programmer error ends a program: a rule that the code
// relies on, and no input can break, does not hold. The message names the
// rule, the condition and the place; then the process aborts. Failures that
// input or the system can cause are reported by the record library instead.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace dotra::platform {

[[noreturn]] inline void broken_rule(const char* rule, const char* condition, const char* file,
                                     int line) {
  std::fprintf(stderr, "%s:%d: broken rule: %s (%s does not hold)\n", file, line, rule, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace dotra::platform

// Ends the program with the rule's text when condition is false.
#define DOTRA_ASSERT(condition, rule) \
  ((condition) ? void() : ::dotra::platform::broken_rule(rule, #condition, __FILE__, __LINE__))
