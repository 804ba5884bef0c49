// Runs a built program with its standard streams on pipes, for end-to-end
// tests that compare whole byte strings.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace dotra::testing {

struct RunOptions {
  std::vector<std::string> arguments;    // after the program name
  std::string input;                     // written to standard input, then closed
  std::string directory;                 // working directory ("" = current)
  std::vector<std::string> environment;  // "NAME=value" entries added or replaced
  std::optional<unsigned> user;          // run as this uid (and its gid) when root
  bool close_stdout = false;             // start with standard output closed
  bool close_stderr = false;             // start with standard error closed
  // Standard output (or error) on a pipe of one page that nobody reads: the
  // program's writes block once it is full.
  bool stdout_unread = false;
  bool stderr_unread = false;
  std::vector<int> ignored_signals;  // started with these ignored (else default)
  // A limit on the size of the files it writes (RLIMIT_FSIZE), with the
  // signal of going past it ignored: a write that crosses the limit is cut
  // short there and the next one is refused, as on a disk that runs full.
  std::optional<unsigned long> file_size_limit;
  // With file_size_limit: the signal left at its default action, as
  // `ulimit -f` leaves it, so that it would end a program that does not
  // ignore it itself.
  bool file_size_signal_default = false;
  // When set: standard input stays open after the input has been written (the
  // program goes on waiting), and the signals are sent once standard output
  // (or standard error) has shown the text `after` for the count-th time and,
  // with when_reading, the program has gone on to wait for input.
  struct Interrupt {
    std::vector<int> signals;  // sent one after the other
    std::string after;
    int count = 1;
    bool on_stderr = false;
    bool when_reading = false;
    bool then_end_input = false;  // closes standard input right after the signals
    // Sent to the main thread alone (tgkill), as a debugger sends them,
    // instead of to the process.
    bool to_main_thread = false;
    // Sent to the thread that waits for events alone: the one of the
    // program's threads that waits in poll.
    bool to_event_thread = false;
  };
  std::optional<Interrupt> interrupt;
  std::chrono::milliseconds timeout{60000};
  // Called once the child runs, with its pid (for sending it signals).
  std::function<void(int pid)> on_started;
  // Called whenever standard output has grown, with all of it so far.
  std::function<void(const std::string& out)> on_output;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;  // exit code, or -1 when ended by a signal
  int signal = 0;        // the signal that ended it, if any
  bool timed_out = false;
  long max_rss_kib = 0;               // the peak resident memory the kernel reports
  std::chrono::microseconds cpu{0};   // user and system time the child used
  std::chrono::microseconds wall{0};  // from start to end of the child
};

// A program that start_program started, until wait_for or terminate has
// reaped it: its process and the test's ends of its standard streams.
struct RunningProgram {
  int pid = -1;
  int input = -1;       // standard input's write end, until the input is written
  int held_input = -1;  // the same, held open once written (with an interrupt)
  int output = -1;      // standard output's read end
  int error = -1;       // standard error's read end
  std::chrono::steady_clock::time_point started;
};

// Starts the program with its standard streams on pipes, as the options say.
RunningProgram start_program(const std::string& path, const RunOptions& options);

// Writes the input, collects standard output and error (sending the
// interrupt's signals when due) and waits for the program's end, killing
// it at the timeout; then reaps it.
RunResult wait_for(RunningProgram& program, const RunOptions& options);

// Kills a program that has not been reaped, reaps it and closes its pipes.
void terminate(RunningProgram& program);

// start_program, then wait_for.
RunResult run_program(const std::string& path, const RunOptions& options);

// The test's own environment, without the entries that leave_out picks,
// with "NAME=value" entries added or replaced.
std::vector<std::string> environment_with(
    const std::vector<std::string>& entries,
    const std::function<bool(const std::string&)>& leave_out = {});

// The environment of a run whose home is dir: HOME, and the configuration
// folder inside it, so that the run reads its ALSA configuration
// (~/.asoundrc) there and nothing of the user's.
std::vector<std::string> home_environment(const std::string& dir);

// The paths of the built programs. run_program starts them through their
// launcher: none for the programs of this system, Wine for the Windows ones.
std::string encoder_path();
std::string decoder_path();
std::string program_launcher();
// Whether the built programs are the Windows ones, run under Wine.
bool windows_programs();
// A file's name as the programs show it: for the Windows programs the path
// on Wine's drive Z, with backslashes.
std::string program_file_name(const std::string& path);

}  // namespace dotra::testing
