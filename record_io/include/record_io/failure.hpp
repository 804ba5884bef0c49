// Failure reports: a severe failure inside a library operation ends the run
// with its report, through the first-ending rule of process/.
#pragma once

#include <optional>
#include <string_view>

#include "platform/system.hpp"
#include "process/failures.hpp"
#include "record_io/record_io.hpp"

namespace dotra::record_io {

// The failures come from process/'s one list.
using process::entry_of;
using process::Failure;
using process::failure_kind;
using process::failure_text;
using process::FailureEntry;
using process::FailureKind;
using process::kFailures;
using process::windows_status;

// Ends the process after a severe failure of a unit operation: the system's
// message line first when system_error is given, then the report line, the
// call-stack listing and the exit status (process::end). Never returns.
[[noreturn]] void fail(Failure failure, Unit unit, std::string_view file,
                       std::optional<platform::SystemError> system_error = std::nullopt);

// The same for a failure that concerns no unit (151, 153).
[[noreturn]] void fail(Failure failure);

}  // namespace dotra::record_io
