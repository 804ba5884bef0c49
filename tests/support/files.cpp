// Temporary directories for tests that write files.
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/files.hpp"

namespace dotra::testing {

// Creates uniquely named directories and reads, writes and polls files by whole content. A
// working-directory object builds on a temporary one, so the directory exists before it is entered
// and is left before the base destructor removes it.
TempDir::TempDir() {
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const auto candidate =
        std::filesystem::temp_directory_path() / ("dotra-test-" + std::to_string(random()));
    // False means the name already exists, so another number is tried; other failures throw.
    if (std::filesystem::create_directory(candidate)) {
      std::filesystem::permissions(candidate, std::filesystem::perms::owner_all);
      path_ = candidate.string();
      return;
    }
  }
  throw std::runtime_error("no fresh temporary directory");
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Gives the owner access again in case a test took it away, which could block the removal.
  // Errors are dropped because a destructor must not throw.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

TempWorkingDir::TempWorkingDir() : previous_(std::filesystem::current_path().string()) {
  std::filesystem::current_path(path());
}

TempWorkingDir::~TempWorkingDir() {
  std::error_code ignored;
  std::filesystem::current_path(previous_, ignored);
}

std::string TempDir::file(const std::string& name) const {
  // An absolute name replaces the directory instead of being appended to it.
  return (std::filesystem::path(path_) / name).string();
}

std::string TempDir::read(const std::string& name) const {
  // A file that cannot be opened reads as an empty string.
  std::ifstream in(file(name), std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void TempDir::write(const std::string& name, const std::string& content) const {
  // Replaces earlier content; the temporary stream closes, and so flushes, before the return.
  std::ofstream(file(name), std::ios::binary) << content;
}

bool wait_for_file_text(const std::string& path, const std::string& text,
                        std::chrono::milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  for (;;) {
    // Reopened on each pass to read from the start.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    if (content.str().find(text) != std::string::npos) return true;
    // Checked after the search, so even a zero wait looks once.
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace dotra::testing
