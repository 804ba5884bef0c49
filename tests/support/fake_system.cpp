#include "support/fake_system.hpp"

#include "platform/testing.hpp"
#include "record_io/testing.hpp"

namespace dotra::testing {

FakeSystem::FakeSystem() {
  record_io::reset_for_testing();
#ifdef _WIN32
  // Wine's DbgHelp faults while reading the debug information of a large
  // in-process test program (where depends on its layout), so failures in
  // process are reported without their routines there; the programs' own
  // listings are checked end to end.
  record_io::set_call_stack_for_testing(false);
#endif
  platform::set_system(this);
}

FakeSystem::~FakeSystem() {
  record_io::reset_for_testing();
  platform::set_system(nullptr);
}

platform::Handle FakeSystem::std_handle(platform::StdStream stream) {
  switch (stream) {
    case platform::StdStream::input:
      return kIn;
    case platform::StdStream::output:
      return kOut;
    case platform::StdStream::error:
      return kErr;
  }
  return platform::kNoHandle;
}

platform::WriteResult FakeSystem::write_all(platform::Handle handle, const char* data,
                                            std::size_t size) {
  const std::string_view bytes(data, size);
  writes.emplace_back(handle, std::string(bytes));
  if (on_write) on_write(handle, bytes);
  if (write_error) {
    if (const platform::ErrorCode code = write_error(handle, bytes);
        code != platform::ErrorCode::none) {
      return {platform::error_of(code)};
    }
  }
  std::string_view accepted = bytes;
  platform::SystemError error;
  if (failing_write && failing_write->handle == handle) {
    std::size_t& count = written_[handle];
    const std::size_t room = failing_write->at > count ? failing_write->at - count : 0;
    if (room < bytes.size()) {
      // A file takes back a write that fails part-way, as the back-ends do:
      // it holds the bytes whole or not at all. A stream keeps what it took.
      const bool stream = handle == kIn || handle == kOut || handle == kErr;
      accepted = stream ? bytes.substr(0, room) : std::string_view{};
      error = platform::error_of(failing_write->error);
    }
    count += accepted.size();
  }
  if (handle == kOut) {
    out.append(accepted);
  } else if (handle == kErr) {
    err.append(accepted);
  } else if (handle == kMemoryFile) {
    memory_file.append(accepted);
  } else if (const platform::WriteResult real =
                 platform::native_system().write_all(handle, accepted.data(), accepted.size());
             real.error) {
    return real;
  }
  return {error};
}

platform::ReadResult FakeSystem::read(platform::Handle handle, char* data, std::size_t size) {
  if (handle != kIn) return platform::native_system().read(handle, data, size);
  if (read_error != platform::ErrorCode::none) return {0, platform::error_of(read_error)};
  if (end_error != platform::ErrorCode::none && input_pos_ == input.size()) {
    return {0, platform::error_of(end_error)};
  }
  const std::size_t n = std::min({size, input_chunk, input.size() - input_pos_});
  input.copy(data, n, input_pos_);
  input_pos_ += n;
  return {n, {}};
}

platform::PathResult FakeSystem::full_path(std::string_view name) {
  return platform::native_system().full_path(name);
}
platform::OpenResult FakeSystem::open_file(const std::string& path) {
  if (!memory_files) return platform::native_system().open_file(path);
  memory_file.clear();
  memory_path_ = path;
  platform::OpenResult opened;
  opened.handle = kMemoryFile;
  opened.regular_file = true;
  return opened;
}
platform::SameFileResult FakeSystem::same_file(platform::Handle handle, const std::string& path) {
  if (handle == kMemoryFile) return {path == memory_path_, {}};
  return platform::native_system().same_file(handle, path);
}
platform::TruncateResult FakeSystem::truncate_here(platform::Handle handle) {
  // The memory file is only ever written at its end.
  if (handle == kMemoryFile) return {};
  return platform::native_system().truncate_here(handle);
}
platform::CloseResult FakeSystem::close(platform::Handle handle) {
  if (handle == kMemoryFile) return {};
  return platform::native_system().close(handle);
}
bool FakeSystem::is_regular_file(platform::Handle handle) {
  // The captured console streams stand for a pipe or a terminal.
  if (handle == kIn || handle == kOut || handle == kErr) return false;
  if (handle == kMemoryFile) return true;
  return platform::native_system().is_regular_file(handle);
}
std::string FakeSystem::message(const platform::SystemError& error) {
  return platform::native_system().message(error);
}

void FakeSystem::exit_process(std::uint32_t status) { throw ProcessEnded{status}; }

}  // namespace dotra::testing
