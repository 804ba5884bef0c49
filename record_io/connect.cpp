// CONNECT_FILE: the connection of a unit to a named file.
#include "charset/padded.hpp"
#include "platform/system.hpp"
#include "process/process.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "units.hpp"

namespace dotra::record_io {
namespace {

// The name without the blanks before and after it.
std::string_view trim_blanks(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{}
                                         : padded::used_part(name.substr(first));
}

// The failure that a refused open or name is reported as. Those of no named
// class are reported with the system's message, except running out of
// handles, which has none.
[[noreturn]] void fail_open(Unit unit, const std::string& shown_name,
                            const platform::SystemError& error) {
  switch (error.code) {
    case platform::ErrorCode::not_found:
      fail(Failure::file_not_found, unit, shown_name);
    case platform::ErrorCode::access_denied:
      fail(Failure::permission_denied, unit, shown_name);
    case platform::ErrorCode::no_device:
      fail(Failure::no_such_device, unit, shown_name);
    case platform::ErrorCode::bad_name:
      fail(Failure::bad_file_name, unit, shown_name);
    case platform::ErrorCode::too_many_files:
      fail(Failure::open_failure, unit, shown_name);
    default:
      fail(Failure::open_failure, unit, shown_name, error);
  }
}

}  // namespace

void CONNECT_FILE(Unit unit, std::string_view name) {
  platform::System& system = platform::sys();
  const std::string_view trimmed = trim_blanks(name);
  const platform::PathResult full = system.full_path(trimmed);

  detail::UnitState& state = detail::file_slot(unit);
  bool keep = false;
  {
    // The handle is looked at and given up under a handover, as CLOSE_ALL,
    // run by whichever ending comes first, gives it up too. The opening
    // below runs without it: a slow open never holds up the end of a run.
    const process::Handover handover(false);
    if (state.connected && state.handle != platform::kNoHandle) {
      if (full.error) {
        // A name that no longer resolves because the working directory it
        // was relative to has been removed (Linux lets a directory in use go)
        // still means the file the unit was connected to by that name: the
        // unit stays on it, and output goes on where it was.
        keep = full.error.code == platform::ErrorCode::not_found && trimmed == state.given_name;
      } else {
        // Nothing is ever held back, so there is no output to hand over
        // first. Names are compared exactly: on a case-sensitive file system
        // two spellings that differ in case are two files. The identity test
        // catches every other spelling of the same file. A file whose
        // identity cannot be read is taken for another one.
        keep = full.path == state.name || system.same_file(state.handle, full.path).same;
        if (!keep) detail::close_unit(state);
      }
    }
  }
  if (keep) return;
  if (full.error) fail_open(unit, std::string(trimmed), full.error);

  const platform::OpenResult opened = system.open_file(full.path);
  if (opened.error) fail_open(unit, full.path, opened.error);
  // CLOSE_ALL closes it at the end of the process, whatever ends it.
  process::at_end(&CLOSE_ALL);
  const process::Handover handover(false);
  state.number = unit;
  state.connected = true;
  state.is_file = true;
  state.handle = opened.handle;
  state.name = full.path;
  state.given_name = std::string(trimmed);
  state.read_only = opened.read_only;
  state.may_block = !opened.regular_file;
  // Devices and FIFOs have no end to set: they take the records as they come.
  state.cut_at_first_record = opened.regular_file;
  state.no_record_end = false;
  detail::fresh_record(state);
}

}  // namespace dotra::record_io
