// How a run of either program starts and ends. The programs never stop by
// themselves: a run ends by a console control event (Ctrl-C, Ctrl-Break,
// the closed terminal) or by a severe failure that the record library
// reports. Every ending passes through here, and the first one wins: it
// stops all further output, writes its report, stops what was registered to
// stop (the sound, the open files) and ends the process with its status.
// An ending that comes later, on any thread, waits there for the process to
// end and reports nothing.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/system.hpp"

namespace dotra::process {

// The first statement of either program: the control events first, so that
// one that comes at once already ends the run with its report, then the
// rest of the process set-up.
void start_up();

// What a program tells of itself on its command line: its name, and for
// --help what it does and where its manual page is (CP866, every line ended
// by CR LF). The help puts the part that both programs share (help.hpp)
// between the two.
struct Usage {
  std::string_view name;
  std::string_view about;
  std::string_view page;
};

// start_up(), then the command line as main has it. The programs take no
// arguments: with none the run goes on. "--help" alone writes the help, and
// "--version" alone the name and version, to standard output (converted for
// a terminal as the dialogue is) and ends the process with status 0; a write
// that fails ends it with a line on standard error and the status of a failed
// write (38). Anything else ends it with one line on standard error and
// status 2. None of these reads standard input or opens a file.
void start_up(int argc, const char* const* argv, const Usage& usage);

// Registers what must stop when the process ends, whatever ends it. The
// stops run on the thread that ends the process, in the order registered,
// after the report. Registering a stop twice registers it once.
void at_end(void (*stop)());

// Output handed to the system that an ending must not cut. An ending that
// begins meanwhile waits for the handover to be over, so that no record is
// torn, and no later handover begins (nor one after an event has come). A stream that may take
// nothing for as long as its reader likes (a pipe, a terminal, a device: may_block) cannot hold the
// ending back: once such a handover has been waited for a moment, the ending goes on without it.
// What it hands over is a record of less than the 4096 bytes that a pipe takes all or nothing.
class Handover {
 public:
  explicit Handover(bool may_block);
  ~Handover();
  Handover(const Handover&) = delete;
  Handover& operator=(const Handover&) = delete;

 private:
  bool engaged_ = false;
};

// A severe failure is about to end the run. Returns when it is the first
// ending. It is not, and the call does not return, when another ending has
// begun, when an event has come before it (though its ending has not begun),
// or when the read or write that has just failed or ended met a terminal that
// has hung up (hung_up, as the system's result tells it): that is the
// window-CLOSE event (unless the process ignores it), which then ends the run.
void begin_failure(bool hung_up = false);

// The end of the first ending: writes the report lines (each with CR LF)
// to the standard error stream, runs the stops and ends the process with
// the status. A report that the stream does not take within a moment is
// given up: the process ends all the same.
[[noreturn]] void end(std::uint32_t status, std::span<const std::string> report);

// A console control event (0 control-C, 1 control-BREAK, 2 window-CLOSE):
// report 200 with the event's name and the event number as exit status.
// platform::kTerminate ends the run with no report, by SIGTERM itself.
[[noreturn]] void control_event(int event);

}  // namespace dotra::process
