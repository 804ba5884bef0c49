// Hooks for tests that run the library in-process.
#pragma once

namespace dotra::record_io {

// Forgets every unit and any ending in progress, so that the next test
// starts like a fresh process. Tests only.
void reset_for_testing();

// Gives back the output lock that an ending on this thread took for good.
// For a test thread that carries on after the process "ended" there.
void release_ending_for_testing();

}  // namespace dotra::record_io
