// Runs a built program on a pseudo-terminal, for tests of what a user at a
// terminal sees and types. The terminal echoes typed lines as a real one
// does; it passes the program's output unchanged (no line-end rewriting),
// so the screen can be compared byte for byte.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace dotra::testing {

struct TerminalOptions {
  std::string directory;  // working directory ("" = current)
  // "NAME=value" entries; every locale variable of the test's own
  // environment is removed first.
  std::vector<std::string> environment;
  std::vector<std::string> arguments = {};  // after the program name
  // Standard error on a pipe that the session reads (error_output), so that
  // what the program reports there can be seen after the terminal is gone.
  bool error_on_pipe = false;
};

// A prompt to wait for and the keys to type once it has come.
struct Exchange {
  std::string prompt;
  std::string keys;
};

class TerminalSession {
 public:
  TerminalSession(const std::string& path, const TerminalOptions& options);
  ~TerminalSession();  // kills the program if it still runs
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  // Reads what the program shows until the screen, from where the last
  // wait left off, holds text. False when it did not come in time.
  bool wait_for(std::string_view text,
                std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Types bytes at the keyboard ("\n" is Enter, "\x04" is Ctrl-D).
  void type(std::string_view keys);

  // Each exchange in turn; false when a prompt did not come in time.
  bool converse(const std::vector<Exchange>& exchanges);

  // Waits for the program to end, reading what it shows until then. The
  // exit code, or -1 when it ended by a signal or did not end in time.
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Closes the terminal, as closing its window does: the master side goes,
  // and the terminal hangs up. Then waits for the program to end: its exit
  // code, or -1 when it ended by a signal or did not end in time.
  int hang_up(std::chrono::milliseconds timeout = std::chrono::seconds(30));

  [[nodiscard]] int pid() const { return pid_; }

  // What the program wrote to standard error, with error_on_pipe, once it
  // has ended.
  [[nodiscard]] std::string error_output();

  // Everything the terminal has shown: the program's output and the echo.
  [[nodiscard]] const std::string& screen() const { return screen_; }

 private:
  // Reads once, waiting at most timeout; false once the program has ended.
  bool read_some(std::chrono::milliseconds timeout);

  // Waits for the program's end without reading the terminal.
  int wait_child(std::chrono::milliseconds timeout);

  int master_ = -1;
  int error_pipe_ = -1;
  int pid_ = -1;
  bool ended_ = false;
  int exit_code_ = -1;
  std::string screen_;
  std::size_t waited_up_to_ = 0;
};

}  // namespace dotra::testing
