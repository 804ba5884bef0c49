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

// The paths of the built programs.
std::string encoder_path();
std::string decoder_path();

// A fresh temporary directory, removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(const std::string& name) const { return path_ + "/" + name; }
  [[nodiscard]] std::string read(const std::string& name) const;
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

// A fresh temporary directory that is the current directory for its
// lifetime; the previous current directory is restored at the end.
class TempWorkingDir : public TempDir {
 public:
  TempWorkingDir();
  ~TempWorkingDir();

 private:
  std::string previous_;
};

// The first line of a text, without its CR LF.
std::string first_line(const std::string& text);

// Converts a UTF-8 test text to CP866 bytes (Russian letters, Ё, ё, ASCII).
std::string cp866(const std::string& utf8);

}  // namespace dotra::testing
