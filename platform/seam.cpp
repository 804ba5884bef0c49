// The choice between the platform's own system and the one a test puts in
// place, and the end of a program whose own rule is broken.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/assert.hpp"
#include "platform/system.hpp"

namespace dotra::platform {
namespace {
System* g_system = nullptr;
}  // namespace

System& sys() { return g_system != nullptr ? *g_system : native_system(); }

void set_system(System* system) { g_system = system; }

void broken_rule(const char* rule, const char* condition, const char* file, int line) {
  char message[1024];
  std::snprintf(message, sizeof message, "%s:%d: broken rule: %s (%s does not hold)\n", file, line,
                rule, condition);
  System& system = native_system();
  (void)system.write_all(system.std_handle(StdStream::error), message, std::strlen(message));
  std::abort();
}

}  // namespace dotra::platform
