// The stop that the terminal asks for (Ctrl-Z, SIGTSTP), held off while the
// sound keys a text on a stream that the program's own threads feed, so
// that the stream can be got ready for it first (Linux only).
#pragma once

namespace dotra::platform {

// From now on a stop asked for waits for take_stop() or release_stops();
// the first call puts the catching of SIGTSTP in place. False when stops
// are not held: SIGTSTP was ignored at the start (which stays so), or the
// system would discard a stop of the process group (nobody is left to
// continue it); they then go on as the system's.
bool hold_stops();

// Whether a stop has been asked for and waits; cheap enough for every
// write to the device.
bool stop_asked();

// Stops the process now as Ctrl-Z does, if a stop waits: returns once the
// process has been continued (at once where the system discards the stop).
void take_stop();

// Stops are no longer held; one that waits is taken now.
void release_stops();

}  // namespace dotra::platform
