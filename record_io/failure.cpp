// Failure reports of the record library.
#include "record_io/failure.hpp"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/assert.hpp"
#include "platform/call_stack.hpp"
#include "platform/system.hpp"
#include "process/process.hpp"
#include "units.hpp"

namespace dotra::record_io {

// Loaded once per report, in list_call_stack; being atomic, it can be stored by one thread while
// another is reporting a failure.
std::atomic<bool> detail::g_list_call_stack{true};

namespace {

// Formats twice: the first pass only measures, the second prints into a string of that length. The
// size + 1 lets snprintf put its NUL on the string's own terminator. A format error (n below 0)
// gives an empty string.
std::string format_line(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

using detail::g_list_call_stack;

// Not inlined, so that the walk knows how many frames to leave out. Walked
// before any line is written: the walk takes its time, the lines do not.
[[gnu::noinline]] void list_call_stack(std::vector<std::string>& report) {
  report.push_back(
      format_line("%-24s %-18s %-40s %-8s %s", "Image", "PC", "Routine", "Line", "Source"));
  // The header is already in the report, so it appears even when the listing is turned off.
  if (!g_list_call_stack.load()) return;
  // Leave out this routine: the listing starts at the failure's entry.
  for (const platform::Frame& frame : platform::call_stack(1)) {
    // A line number of 0 or less counts as not known.
    const std::string line = frame.line > 0 ? std::to_string(frame.line) : "Unknown";
    report.push_back(format_line("%-24s %016" PRIxPTR "   %-40s %-8s %s",
                                 frame.image.empty() ? "Unknown" : frame.image.c_str(), frame.pc,
                                 frame.routine.empty() ? "Unknown" : frame.routine.c_str(),
                                 line.c_str(),
                                 frame.source.empty() ? "Unknown" : frame.source.c_str()));
  }
}

}  // namespace

namespace {

// The shared road of fail and fail_on. The ending is begun before the report is gathered, and
// process::end receives all the lines at once.
[[noreturn]] void fail_with(bool hung_up, Failure failure, Unit unit, std::string_view file,
                            std::optional<platform::SystemError> system_error) {
  process::begin_failure(hung_up);
  std::vector<std::string> report;
  if (system_error) report.push_back("iolib: " + platform::sys().message(*system_error));
  // The file name is a string_view that need not end in a NUL, so its length is passed for %.*s.
  // The temporary string of the failure text lives until format_line has returned.
  report.push_back(format_line("iolib: severe (%d): %s, unit %d, file %.*s",
                               static_cast<int>(failure),
                               std::string(failure_text(failure)).c_str(), static_cast<int>(unit),
                               static_cast<int>(file.size()), file.data()));
  list_call_stack(report);
  process::end(windows_status(failure), report);
}

}  // namespace

void fail(Failure failure, Unit unit, std::string_view file,
          std::optional<platform::SystemError> system_error) {
  // Allocation failures belong to the overload without a unit, which asserts the opposite.
  DOTRA_ASSERT(failure_kind(failure) != FailureKind::allocation,
               "a unit's failure is one of opening, reading or writing");
  fail_with(false, failure, unit, file, system_error);
}

namespace detail {

// Unlike fail, passes on the caller's hung_up and does not check the kind of failure.
void fail_on(bool hung_up, Failure failure, Unit unit, std::string_view file,
             std::optional<platform::SystemError> system_error) {
  fail_with(hung_up, failure, unit, file, system_error);
}

}  // namespace detail

void fail(Failure failure) {
  DOTRA_ASSERT(failure_kind(failure) == FailureKind::allocation,
               "only an allocation fails without a unit");
  process::begin_failure();
  std::vector<std::string> report;
  // With no unit involved, the line stops after the failure text.
  report.push_back(format_line("iolib: severe (%d): %s", static_cast<int>(failure),
                               std::string(failure_text(failure)).c_str()));
  list_call_stack(report);
  process::end(windows_status(failure), report);
}

}  // namespace dotra::record_io
