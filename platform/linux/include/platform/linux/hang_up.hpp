// The test for a terminal that has hung up, shared by the seam's reads and
// writes and by the events (Linux only).
#pragma once

#include "platform/system.hpp"

namespace dotra::platform {

// Whether the stream is a terminal that has hung up: the terminal window was
// closed. Its reads then end and its writes fail before the window-CLOSE
// event itself arrives (if it arrives at all). The handle is looked at as
// it is: once the sound library has moved standard error to a copy, handle 2
// is /dev/null and never hangs up; only the Encoder opens a sound device,
// and it writes nothing but its final report to standard error.
bool hung_up(Handle handle);

}  // namespace dotra::platform
