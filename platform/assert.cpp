// The end of a program whose own rule is broken.
#include "platform/assert.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/system.hpp"

namespace dotra::platform {
namespace {

[[noreturn]] void abort_with(const char* message) {
  System& system = native_system();
  (void)system.write_all(system.std_handle(StdStream::error), message, std::strlen(message));
  // The write's result is dropped because a failed write changes nothing here: the process aborts
  // either way.
  std::abort();
}

}  // namespace

void broken_rule(const char* rule, const char* condition, const char* file, int line) {
  // A fixed stack buffer keeps the message off the heap. snprintf cuts a longer one to 1023
  // characters plus the NUL that strlen in abort_with relies on, so the end of the condition and
  // the line feed go first.
  char message[1024];
  std::snprintf(message, sizeof message, "%s:%d: broken rule: %s (%s does not hold)\n", file, line,
                rule, condition);
  abort_with(message);
}

void reached(const char* rule, const char* file, int line) {
  char message[1024];
  std::snprintf(message, sizeof message, "%s:%d: broken rule: %s (reached)\n", file, line, rule);
  abort_with(message);
}

}  // namespace dotra::platform
