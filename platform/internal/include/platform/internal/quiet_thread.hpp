// A thread of the library's own, for the back-ends that have threads.
#pragma once

namespace dotra::platform {

// Starts body on a thread of its own that never takes the events (Linux:
// their signals are blocked in it from its start), so that each still
// reaches the thread it is meant for. False when no thread can be had.
bool start_quiet_thread(void (*body)());

}  // namespace dotra::platform
