// Failure reports, console control events and the end of the process.
#include "record_io/failure.hpp"

#include <array>
#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/call_stack.hpp"
#include "platform/events.hpp"
#include "platform/sound.hpp"
#include "platform/system.hpp"
#include "record_io/testing.hpp"
#include "record_io/units.hpp"

namespace dotra::record_io {
namespace {

std::recursive_mutex& output_mutex() {
  static std::recursive_mutex mutex;
  return mutex;
}

// Set by the first road that ends the process; later ones defer to it.
std::atomic<bool> g_ending{false};
std::atomic<std::uint32_t> g_first_status{0};
// How often this thread took the output lock for an ending (tests only give
// it back, when they carry on after an ending).
thread_local int t_ending_holds = 0;

// Writes one line of a report to the standard error stream, straight to the
// system and not through a unit: a report line that cannot be written is
// given up rather than raising another failure, and the process ends all
// the same. No unit's record is touched, so an ending on the control-event
// thread never meets a record that the main thread is building.
void report_line(std::string line) {
  line += "\r\n";
  platform::System& system = platform::sys();
  (void)system.write_all(system.std_handle(platform::StdStream::error), line.data(), line.size());
}

std::string format_line(const char* format, auto... args) {
  const int n = std::snprintf(nullptr, 0, format, args...);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  std::snprintf(out.data(), out.size() + 1, format, args...);
  return out;
}

std::atomic<bool> g_list_call_stack{true};

// Not inlined, so that the walk knows how many frames to leave out.
[[gnu::noinline]] void write_call_stack() {
  report_line(format_line("%-24s %-18s %-40s %-8s %s", "Image", "PC", "Routine", "Line", "Source"));
  if (!g_list_call_stack.load()) return;
  // Leave out this routine: the listing starts at the failure's entry.
  for (const platform::Frame& frame : platform::call_stack(1)) {
    const std::string line = frame.line > 0 ? std::to_string(frame.line) : "Unknown";
    report_line(format_line("%-24s %016" PRIxPTR "   %-40s %-8s %s",
                            frame.image.empty() ? "Unknown" : frame.image.c_str(), frame.pc,
                            frame.routine.empty() ? "Unknown" : frame.routine.c_str(),
                            line.c_str(), frame.source.empty() ? "Unknown" : frame.source.c_str()));
  }
}

[[noreturn]] void finish(std::uint32_t status) {
  platform::sound().drop();
  CLOSE_ALL();
  platform::sys().exit_process(status);
  std::abort();  // a test's system may return from exit_process
}

// Takes the output lock for good and claims the end of the process: from
// here on no other thread hands a record to the system or touches a unit,
// and an ending that comes later on another thread (a failure on the main
// thread, a second event) waits at the lock until the process has ended,
// without a report of its own. Returns only for the first road; should the
// same thread come here again, the process ends with the first status.
void begin_ending(std::uint32_t status) {
  output_mutex().lock();
  ++t_ending_holds;
  if (g_ending.exchange(true)) finish(g_first_status.load());
  g_first_status.store(status);
}

void event_trampoline(int event) { control_event(event); }

}  // namespace

std::string_view failure_text(Failure failure) {
  switch (failure) {
    case Failure::permission_denied:
      return "permission to access file denied";
    case Failure::end_of_file:
      return "end-of-file during read";
    case Failure::file_not_found:
      return "file not found";
    case Failure::open_failure:
      return "open failure";
    case Failure::write_error:
      return "error during write";
    case Failure::read_error:
      return "error during read";
    case Failure::no_such_device:
      return "no such device";
    case Failure::bad_file_name:
      return "file name specification error";
    case Failure::write_to_readonly:
      return "write to READONLY file";
    case Failure::syntax_error:
      return "list-directed I/O syntax error";
    case Failure::conversion_error:
      return "input conversion error";
    case Failure::already_allocated:
      return "allocatable array is already allocated";
    case Failure::not_allocated:
      return "allocatable array or pointer is not allocated";
  }
  return "unknown failure";
}

OutputLock::OutputLock() { output_mutex().lock(); }
OutputLock::~OutputLock() { output_mutex().unlock(); }

void fail(Failure failure, Unit unit, std::string_view file, std::optional<int> system_error) {
  begin_ending(status_code(failure));
  if (system_error) report_line("iolib: " + platform::sys().message(*system_error));
  report_line(format_line("iolib: severe (%d): %s, unit %d, file %.*s", static_cast<int>(failure),
                          std::string(failure_text(failure)).c_str(), static_cast<int>(unit),
                          static_cast<int>(file.size()), file.data()));
  write_call_stack();
  finish(status_code(failure));
}

void fail(Failure failure) {
  begin_ending(status_code(failure));
  report_line(format_line("iolib: severe (%d): %s", static_cast<int>(failure),
                          std::string(failure_text(failure)).c_str()));
  write_call_stack();
  finish(status_code(failure));
}

void control_event(int event) {
  static constexpr std::array<const char*, 3> kNames = {"control-C", "control-BREAK",
                                                        "window-CLOSE"};
  const auto status = static_cast<std::uint32_t>(event);
  begin_ending(status);
  const char* name = event >= 0 && event < 3 ? kNames[static_cast<std::size_t>(event)] : "unknown";
  report_line(format_line("iolib: error (200): program aborting due to %s event", name));
  finish(status);
}

void release_ending_for_testing() {
  for (; t_ending_holds > 0; --t_ending_holds) output_mutex().unlock();
}

void reset_for_testing() {
  release_ending_for_testing();
  detail::reset_units_for_testing();
  detail::reset_input_for_testing();
  g_ending.store(false);
  g_first_status.store(0);
}

void set_call_stack_for_testing(bool listed) { g_list_call_stack.store(listed); }

void start_up() {
  platform::init_process();
  platform::start_control_events(&event_trampoline);
}

}  // namespace dotra::record_io
