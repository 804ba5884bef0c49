// Temporary directories for tests that write files.
#pragma once

#include <chrono>
#include <string>

namespace dotra::testing {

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

// A fresh temporary directory that is the current directory for its
// lifetime; the previous current directory is restored at the end.
class TempWorkingDir : public TempDir {
 public:
  TempWorkingDir();
  ~TempWorkingDir();

 private:
  std::string previous_;
};

// Whether the file at path holds text, looked at every millisecond until it
// does or the time is up (a file another process writes as it goes).
bool wait_for_file_text(const std::string& path, const std::string& text,
                        std::chrono::milliseconds within = std::chrono::seconds(20));

}  // namespace dotra::testing
