// What the web back-end's parts share: the call from the page that an event
// arrives on, and how a call of the program's is stopped for good.
#pragma once

#include <cstdint>

namespace dotra::platform::web {

// Whether the program runs inside the page's call of an event (Ctrl-C, the
// Break button, the closed tab) rather than on its own road from main.
bool in_page_event();

// Ends the program's part in the page: the page is told the status (or
// nothing, when there is none to tell) and the program never runs again.
// Inside an event's call the call is given up at once; on the program's own
// road it is suspended for good, so that main's stack unwinds as at any wait
// and nothing is left to resume.
[[noreturn]] void stop_program(bool with_status, std::uint32_t status);

}  // namespace dotra::platform::web
