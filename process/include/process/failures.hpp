// The one list of the failures that end a run: their numbers, report texts,
// kinds and exit statuses. The record library reports them; the ending
// takes their statuses from here (a failed write of --help is failure 38).
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/assert.hpp"

namespace dotra::process {

// Every failure, once: name, number, report text (without the unit and
// file) and kind. The enum, the table below with the Windows exit status
// of each (0xC0000000 plus the number), and through them the reports and
// the checks of the tables that users read all come from this list.
#define DOTRA_FAILURES(X)                                                         \
  X(permission_denied, 9, "permission to access file denied", open)               \
  X(end_of_file, 24, "end-of-file during read", read)                             \
  X(file_not_found, 29, "file not found", open)                                   \
  X(open_failure, 30, "open failure", open)                                       \
  X(write_error, 38, "error during write", write)                                 \
  X(read_error, 39, "error during read", read)                                    \
  X(no_such_device, 42, "no such device", open)                                   \
  X(bad_file_name, 43, "file name specification error", open)                     \
  X(write_to_readonly, 47, "write to READONLY file", write)                       \
  X(syntax_error, 59, "list-directed I/O syntax error", read)                     \
  X(conversion_error, 64, "input conversion error", read)                         \
  X(already_allocated, 151, "allocatable array is already allocated", allocation) \
  X(not_allocated, 153, "allocatable array or pointer is not allocated", allocation)

enum class Failure : int {
#define DOTRA_FAILURE_ENUM(name, number, text, kind) name = number,
  DOTRA_FAILURES(DOTRA_FAILURE_ENUM)
#undef DOTRA_FAILURE_ENUM
};

// What a failure concerns: opening a file, a read or a write of a unit, or
// a character list's allocation (no unit).
enum class FailureKind { open, read, write, allocation };

struct FailureEntry {
  Failure failure;
  std::string_view text;
  std::uint32_t windows_status;
  FailureKind kind;
};

inline constexpr FailureEntry kFailures[] = {
#define DOTRA_FAILURE_ENTRY(name, number, text, kind) \
  {Failure::name, text, 0xC0000000u + (number), FailureKind::kind},
    DOTRA_FAILURES(DOTRA_FAILURE_ENTRY)
#undef DOTRA_FAILURE_ENTRY
};

constexpr const FailureEntry& entry_of(Failure failure) {
  for (const FailureEntry& entry : kFailures) {
    if (entry.failure == failure) return entry;
  }
  DOTRA_UNREACHABLE("every failure has its entry in the list");
}

// The report text, without the unit and file.
constexpr std::string_view failure_text(Failure failure) { return entry_of(failure).text; }

constexpr FailureKind failure_kind(Failure failure) { return entry_of(failure).kind; }

// The status the process ends with on Windows; a Linux parent sees its low
// 8 bits, the failure's number.
constexpr std::uint32_t windows_status(Failure failure) { return entry_of(failure).windows_status; }

}  // namespace dotra::process
