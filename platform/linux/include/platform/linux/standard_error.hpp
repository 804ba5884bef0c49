// The program's standard error stream, kept for the program's own reports
// (Linux; the sound library calls it when it opens the device).
#pragma once

namespace dotra::platform {

// From here on, what any library in the process writes to descriptor 2 (a
// sound server's client library reporting its own troubles, from a thread
// of its own and at any time) goes to /dev/null, and the program's writes
// to its standard error go to a copy of the descriptor that it had. Once;
// nothing happens for a process without a standard error, or while a
// report is being written.
void keep_standard_error_for_the_program();

}  // namespace dotra::platform
