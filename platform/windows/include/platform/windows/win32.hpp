// Pieces of the Windows back-end that stand on their own: the classes of
// the system's error codes and the conversion between the programs' CP866
// bytes and the UTF-16 text of the console. Windows only.
#pragma once

#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace dotra::platform::windows {

// The class of an error code that GetLastError gave.
ErrorCode code_of(unsigned long error);

// An error code of the class, the one that a call of its kind most often
// gives.
unsigned long native_of(ErrorCode code);

// Whether an open refused for reading and writing may be tried again for
// reading only: access denied, or the medium is write-protected.
bool allows_read_only(unsigned long error);

// CP866 bytes as the UTF-16 text the console shows: one unit per byte.
std::wstring wide_from_cp866(std::string_view bytes);

// UTF-16 text as CP866 bytes, one per character; a character that CP866
// does not hold becomes the replacement (kUnheldCharacter for what is typed
// at the console).
std::string cp866_from_wide(std::wstring_view text, char replacement);

}  // namespace dotra::platform::windows
