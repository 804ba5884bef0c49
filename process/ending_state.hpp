// The state of the ending that process.cpp keeps from one call to the
// next, and the test hooks beside it give back its start.
#pragma once

#include <atomic>
#include <mutex>

namespace dotra::process::detail {

// Held by every handover and, from its start, by the ending.
std::recursive_timed_mutex& handover_mutex();
// Whether the handover under way (if any) may block; set by the outermost
// handover of the thread that holds the mutex.
extern std::atomic<bool> g_handover_may_block;
// Set by the first ending; every later one waits for the process to end.
extern std::atomic<bool> g_claimed;
// How often this thread holds the handover mutex, and whether it is the
// thread that ends the process.
extern thread_local int t_holds;
extern thread_local bool t_ending;

// Gives back every hold of this thread on the handover mutex.
void release_holds();

}  // namespace dotra::process::detail
