// An in-process stand-in for the operating system: the console streams are
// captured in strings, files are real (or one file is kept in memory), and
// the end of the process becomes an exception that a test can catch.
// It needs no test framework, so fuzz targets link it too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/system.hpp"

namespace dotra::testing {

struct ProcessEnded {
  std::uint32_t status;
};

class FakeSystem : public platform::System {
 public:
  static constexpr platform::Handle kIn = 1000, kOut = 1001, kErr = 1002, kMemoryFile = 1003;

  FakeSystem();  // puts itself in place and resets the library's units
  ~FakeSystem() override;

  std::string input;                  // what standard input delivers
  std::size_t input_chunk = 1 << 20;  // at most this many bytes per read
  std::string out;                    // what reached standard output
  std::string err;                    // what reached standard error
  // Every write call in order: (handle, bytes).
  std::vector<std::pair<platform::Handle, std::string>> writes;
  // When set, sees every write call as it comes, before it is handled: a
  // spy, or the moment for a test to make something happen.
  std::function<void(platform::Handle, std::string_view)> on_write;
  // When set, decides the error of a write (none lets it through). Errors
  // are given by their class; the fake adds the system's own code of it.
  std::function<platform::ErrorCode(platform::Handle, std::string_view)> write_error;
  // When set, the write that reaches byte `at` of everything written to
  // `handle` hands over the bytes before it and then fails with `error`,
  // and every later write to that handle fails without a byte: a short
  // write, then an error, as on a disk that has become full. A file takes
  // the failing write back whole; a console stream keeps its first bytes.
  struct FailingWrite {
    platform::Handle handle;
    std::size_t at;
    platform::ErrorCode error;
  };
  std::optional<FailingWrite> failing_write;
  // When set, every read fails with it.
  platform::ErrorCode read_error = platform::ErrorCode::none;
  // When set, a read at the end of the input fails with it.
  platform::ErrorCode end_error = platform::ErrorCode::none;
  // When set, files are not opened: every name opens one file kept in
  // memory_file, which starts empty.
  bool memory_files = false;
  std::string memory_file;

  platform::Handle std_handle(platform::StdStream stream) override;
  platform::WriteResult write_all(platform::Handle handle, const char* data,
                                  std::size_t size) override;
  platform::ReadResult read(platform::Handle handle, char* data, std::size_t size) override;
  platform::PathResult full_path(std::string_view name) override;
  platform::OpenResult open_file(const std::string& path) override;
  platform::SameFileResult same_file(platform::Handle handle, const std::string& path) override;
  platform::TruncateResult truncate_here(platform::Handle handle) override;
  platform::CloseResult close(platform::Handle handle) override;
  bool is_regular_file(platform::Handle handle) override;
  std::string message(const platform::SystemError& error) override;
  [[noreturn]] void exit_process(std::uint32_t status) override;

 private:
  std::size_t input_pos_ = 0;
  std::map<platform::Handle, std::size_t> written_;  // bytes handed over, per handle
  std::string memory_path_;                          // the full path the memory file was opened as
};

}  // namespace dotra::testing
