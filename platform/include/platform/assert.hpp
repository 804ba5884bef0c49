// The one way a programmer error ends a program: a rule that the code
// relies on, and no input can break, does not hold. The message names the
// rule, the condition and the place; then the process aborts. Failures that
// input or the system can cause are reported by the record library instead.
#pragma once

namespace dotra::platform {

// Writes the message to the program's own standard error (through the
// system itself, never a test's stand-in, and past any redirection of
// descriptor 2 that the sound library asked for), then aborts.
[[noreturn]] void broken_rule(const char* rule, const char* condition, const char* file, int line);

// The same for a place that no run reaches: the message names the rule that
// keeps runs away from it.
[[noreturn]] void reached(const char* rule, const char* file, int line);

}  // namespace dotra::platform

// Ends the program with the rule's text when condition is false.
#define DOTRA_ASSERT(condition, rule) \
  ((condition) ? void() : ::dotra::platform::broken_rule(rule, #condition, __FILE__, __LINE__))

// Ends the program with the rule's text: a run that keeps the rule never
// comes here.
#define DOTRA_UNREACHABLE(rule) ::dotra::platform::reached(rule, __FILE__, __LINE__)
