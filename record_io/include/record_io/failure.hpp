// Failure reports: a severe failure inside a library operation ends the run
// with its report, through the first-ending rule of process/.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "record_io/record_io.hpp"

namespace dotra::record_io {

enum class Failure : int {
  permission_denied = 9,
  end_of_file = 24,
  file_not_found = 29,
  open_failure = 30,
  write_error = 38,
  read_error = 39,
  no_such_device = 42,
  bad_file_name = 43,
  write_to_readonly = 47,
  syntax_error = 59,
  conversion_error = 64,
  already_allocated = 151,
  not_allocated = 153,
};

// The report text of a failure, without the unit and file.
std::string_view failure_text(Failure failure);

// 0xC0000000 plus the number.
constexpr std::uint32_t status_code(Failure failure) {
  return 0xC0000000u + static_cast<std::uint32_t>(failure);
}

// Ends the process after a severe failure of a unit operation: the system's
// message line first when system_error is given, then the report line, the
// call-stack listing and the exit status (process::end). Never returns.
[[noreturn]] void fail(Failure failure, Unit unit, std::string_view file,
                       std::optional<int> system_error = std::nullopt);

// The same for a failure that concerns no unit (151, 153).
[[noreturn]] void fail(Failure failure);

}  // namespace dotra::record_io
