// Hooks for tests that end "processes" in-process, on a system whose end of
// the process returns to the test.
#pragma once

namespace dotra::process {

// Forgets any ending in progress and gives back the handovers that this
// thread still holds, so that the next test starts like a fresh process.
void reset_for_testing();

}  // namespace dotra::process
