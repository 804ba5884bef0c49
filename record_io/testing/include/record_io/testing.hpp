// Hooks for tests that run the library in-process.
#pragma once

namespace dotra::record_io {

// Forgets every unit and any ending in progress, so that the next test
// starts like a fresh process. Tests only.
void reset_for_testing();

// Whether a failure report lists the active routines under its header (it
// does unless a test says otherwise). In-process runs that end in failures
// by the thousand, such as the fuzz targets, leave the routines out: the
// walk reads the debug information of every image anew each time.
void set_call_stack_for_testing(bool listed);

}  // namespace dotra::record_io
