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
  std::vector<std::string> arguments;       // after the program name
  std::string input;                        // written to standard input, then closed
  std::string directory;                    // working directory ("" = current)
  std::vector<std::string> environment;     // "NAME=value" entries added or replaced
  std::optional<unsigned> user;             // run as this uid (and its gid) when root
  bool close_stdout = false;                // start with standard output closed
  std::chrono::milliseconds timeout{60000};
  // Called once the child runs, with its pid (for sending it signals).
  std::function<void(int pid)> on_started;
  // Sends the signal once standard output has shown the text; standard
  // input then stays open until the program has ended.
  struct SignalAfter {
    std::string output;
    int signal;
  };
  std::optional<SignalAfter> signal_after;
};

struct RunResult {
  std::string out;
  std::string err;
  int exit_status = -1;   // exit code, or -1 when ended by a signal
  int signal = 0;         // the signal that ended it, if any
  bool timed_out = false;
  long max_rss_kib = 0;   // the peak resident memory the kernel reports
};

RunResult run_program(const std::string& path, const RunOptions& options);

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

// A fresh temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  // The path of a file in the directory, with the system's own separator.
  [[nodiscard]] std::string file(const std::string& name) const;
  [[nodiscard]] std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A fresh temporary directory that is the current directory while it
// exists; the one before is current again afterwards.
class CurrentTempDir : public TempDir {
 public:
  CurrentTempDir();
  ~CurrentTempDir();
  CurrentTempDir(const CurrentTempDir&) = delete;
  CurrentTempDir& operator=(const CurrentTempDir&) = delete;

 private:
  std::string previous_;
};

// The first line of a text, without its CR LF.
std::string first_line(const std::string& text);

// Converts a UTF-8 test text to CP866 bytes (Russian letters, Ё, ё, ASCII).
std::string cp866(const std::string& utf8);

}  // namespace dotra::testing
