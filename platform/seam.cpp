// The choice between the platform's own system and the one a test puts in
// place.
#include "platform/system.hpp"

namespace dotra::platform {
namespace {
System* g_system = nullptr;
}  // namespace

System& sys() { return g_system != nullptr ? *g_system : native_system(); }

void set_system(System* system) { g_system = system; }

}  // namespace dotra::platform
