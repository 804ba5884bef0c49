// CONNECT_FILE: the connection of a unit to a named file.
#include "platform/system.hpp"
#include "process/process.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "units.hpp"

namespace dotra::record_io {
namespace {

std::string_view trim_blanks(std::string_view name) {
  const auto first = name.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = name.find_last_not_of(' ');
  return name.substr(first, last - first + 1);
}

Failure failure_for(platform::OpenFailure failure) {
  switch (failure) {
    case platform::OpenFailure::not_found:
      return Failure::file_not_found;
    case platform::OpenFailure::access_denied:
      return Failure::permission_denied;
    case platform::OpenFailure::no_device:
      return Failure::no_such_device;
    case platform::OpenFailure::bad_name:
      return Failure::bad_file_name;
    case platform::OpenFailure::too_many_files:
    case platform::OpenFailure::other:
    case platform::OpenFailure::none:
      break;
  }
  return Failure::open_failure;
}

[[noreturn]] void fail_open(Unit unit, const std::string& shown_name, platform::OpenFailure failure,
                            int error) {
  if (failure == platform::OpenFailure::other) {
    fail(Failure::open_failure, unit, shown_name, error);
  }
  fail(failure_for(failure), unit, shown_name);
}

}  // namespace

void CONNECT_FILE(Unit unit, std::string_view name) {
  platform::System& system = platform::sys();
  const std::string_view trimmed = trim_blanks(name);
  const platform::PathResult full = system.full_path(trimmed);
  if (full.failure != platform::OpenFailure::none) {
    fail_open(unit, std::string(trimmed), full.failure, full.error);
  }

  detail::UnitState& state = detail::file_slot(unit);
  {
    // The handle is looked at and given up under a handover, as CLOSE_ALL,
    // run by whichever ending comes first, gives it up too. The opening
    // below runs without it: a slow open never holds up the end of a run.
    const process::Handover handover(false);
    if (state.connected && state.handle != platform::kNoHandle) {
      // Nothing is ever held back, so there is no output to hand over first.
      // Names are compared exactly: on a case-sensitive file system two
      // spellings that differ in case are two files. The identity test
      // catches every other spelling of the same file.
      // A file whose identity cannot be read is taken for another one.
      if (full.path == state.name || system.same_file(state.handle, full.path).same) {
        return;
      }
      detail::close_unit(state);
    }
  }

  const platform::OpenResult opened = system.open_file(full.path);
  if (opened.failure != platform::OpenFailure::none) {
    fail_open(unit, full.path, opened.failure, opened.error);
  }
  // CLOSE_ALL closes it at the end of the process, whatever ends it.
  process::at_end(&CLOSE_ALL);
  const process::Handover handover(false);
  state.number = unit;
  state.connected = true;
  state.is_file = true;
  state.handle = opened.handle;
  state.name = full.path;
  state.read_only = opened.read_only;
  state.may_block = !opened.regular_file;
  // Devices and FIFOs have no end to set: they take the records as they come.
  state.cut_at_first_record = opened.regular_file;
  state.no_record_end = false;
  detail::fresh_record(state);
}

}  // namespace dotra::record_io
