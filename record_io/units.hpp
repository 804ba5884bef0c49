// The units and their record buffers: internal to the record library.
#pragma once

#include <atomic>
#include <string>

#include "platform/system.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"

namespace dotra::record_io::detail {

struct UnitState {
  Unit number = 0;
  bool connected = false;
  bool is_file = false;
  platform::Handle handle = platform::kNoHandle;
  std::string name;        // "CONOUT$", "CONIN$" or the full path
  std::string given_name;  // a file's name as CONNECT_FILE was given it, blanks trimmed
  std::string record;      // columns 1 to the record length
  int column = 1;          // the current column
  bool no_record_end = false;
  bool read_only = false;
  // Whether a write may take nothing for as long as the other end likes (a
  // pipe, a terminal, a device, a FIFO): anything but a regular file.
  bool may_block = true;
  // Set when a regular file is connected: its old content is cut off just
  // before the first record of the connection is handed over.
  bool cut_at_first_record = false;
};

// The unit by number, connected to its console stream at first use. A file
// unit must have been connected by CONNECT_FILE.
UnitState& unit_for_write(Unit unit);

// The state of one of the three units the programs know (standard output,
// standard error, the file unit), connected or not; nullptr for any other
// number.
UnitState* find_unit(Unit unit);

// The file unit's slot, connected or not.
UnitState& file_slot(Unit unit);

// Places bytes at the current column and advances it.
void put(UnitState& unit, std::string_view bytes);

// The one place where records end: the terminator unless the no-record-end
// mark is set, the cut of an old file's content before its first record,
// then one write of the record's bytes to the system, and a fresh record.
void record_end(UnitState& unit);

// Start of a statement: a fresh, empty record.
void fresh_record(UnitState& unit);

// Closes a file unit's handle (CLOSE_ALL does this for all of them); the
// unit itself stays connected, so a statement in progress meets no surprise.
void close_unit(UnitState& unit);

// fail() for a read or write that failed or found the end of the input:
// when it met a terminal that has hung up (hung_up, from the system's
// result), the run ends as the window-CLOSE event instead.
[[noreturn]] void fail_on(bool hung_up, Failure failure, Unit unit, std::string_view file,
                          std::optional<platform::SystemError> system_error = std::nullopt);

// The units of the process: the console ones connect at first use.
struct Units {
  UnitState default_output;
  UnitState error;
  UnitState file;
};
Units& units();

// Whether a failure report lists the active routines under its header (it
// does unless a test says otherwise).
extern std::atomic<bool> g_list_call_stack;

}  // namespace dotra::record_io::detail
