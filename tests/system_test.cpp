// The operating-system seam of this platform's back-end: every call that can
// fail answers with what it gave and its error, of a class that is the same
// on every platform, with the system's own code beside it.
#include <string>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>
#endif

using dotra::platform::ErrorCode;
using dotra::platform::native_system;
using dotra::testing::TempDir;

namespace {

std::string full_path(const std::string& name) {
  const auto result = native_system().full_path(name);
  EXPECT_EQ(result.error.code, ErrorCode::none) << name;
  return result.path;
}

TEST(SystemSeam, AFileFromOpenToClose) {
  TempDir dir;
  const std::string path = full_path(dir.file("f.txt"));
  auto& system = native_system();
  const auto opened = system.open_file(path);
  ASSERT_EQ(opened.error.code, ErrorCode::none);
  EXPECT_FALSE(opened.read_only);
  EXPECT_TRUE(opened.regular_file);
  EXPECT_TRUE(system.is_regular_file(opened.handle));

  EXPECT_EQ(system.write_all(opened.handle, "abcdef", 6).error.code, ErrorCode::none);
  char buffer[8];
  const auto at_end = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(at_end.error.code, ErrorCode::none);
  EXPECT_EQ(at_end.count, 0u);  // the position is past what was written

  const auto same = system.same_file(opened.handle, path);
  EXPECT_TRUE(same.same);
  EXPECT_EQ(same.error.code, ErrorCode::none);
  dir.write("other.txt", "x");
  const auto other = system.same_file(opened.handle, full_path(dir.file("other.txt")));
  EXPECT_FALSE(other.same);
  EXPECT_EQ(other.error.code, ErrorCode::none);
  // A file whose identity cannot be read is not the same, and says why.
  const auto missing = system.same_file(opened.handle, full_path(dir.file("missing.txt")));
  EXPECT_FALSE(missing.same);
  EXPECT_EQ(missing.error.code, ErrorCode::not_found);
  EXPECT_NE(missing.error.native, 0);

  EXPECT_EQ(system.truncate_here(opened.handle).error.code, ErrorCode::none);
  EXPECT_EQ(system.close(opened.handle).error.code, ErrorCode::none);
  EXPECT_BYTES(dir.read("f.txt"), "abcdef");
}

TEST(SystemSeam, ReadsWhatTheFileHoldsThenItsEnd) {
  TempDir dir;
  dir.write("f.txt", "abc");
  auto& system = native_system();
  const auto opened = system.open_file(full_path(dir.file("f.txt")));
  ASSERT_EQ(opened.error.code, ErrorCode::none);
  char buffer[8];
  const auto first = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(first.error.code, ErrorCode::none);
  EXPECT_EQ(std::string(buffer, first.count), "abc");
  const auto second = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(second.error.code, ErrorCode::none);
  EXPECT_EQ(second.count, 0u);
  EXPECT_EQ(system.close(opened.handle).error.code, ErrorCode::none);
}

TEST(SystemSeam, EveryCallOnAClosedHandleGivesTheError) {
  TempDir dir;
  auto& system = native_system();
  const auto opened = system.open_file(full_path(dir.file("f.txt")));
  ASSERT_EQ(opened.error.code, ErrorCode::none);
  ASSERT_EQ(system.close(opened.handle).error.code, ErrorCode::none);
  char buffer[8];
  const auto read = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(read.error.code, ErrorCode::bad_handle);
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(system.write_all(opened.handle, "a", 1).error.code, ErrorCode::bad_handle);
  EXPECT_EQ(system.truncate_here(opened.handle).error.code, ErrorCode::bad_handle);
  EXPECT_EQ(system.close(opened.handle).error.code, ErrorCode::bad_handle);
}

// A stand-in that makes an error up by its class gets the system's own code
// of that class, and so the system's message for it.
TEST(SystemSeam, EachClassHasANativeCodeOfItsOwnKind) {
  const ErrorCode codes[] = {
      ErrorCode::not_found,   ErrorCode::access_denied,  ErrorCode::no_device,
      ErrorCode::bad_name,    ErrorCode::too_many_files, ErrorCode::would_block,
      ErrorCode::no_space,    ErrorCode::file_too_large, ErrorCode::broken_pipe,
      ErrorCode::interrupted, ErrorCode::bad_handle,     ErrorCode::other,
  };
  for (const ErrorCode code : codes) {
    const dotra::platform::SystemError error = dotra::platform::error_of(code);
    EXPECT_EQ(error.code, code) << static_cast<int>(code);
    EXPECT_NE(error.native, 0) << static_cast<int>(code);
    EXPECT_FALSE(native_system().message(error).empty()) << static_cast<int>(code);
  }
  EXPECT_EQ(dotra::platform::error_of(ErrorCode::none), dotra::platform::SystemError{});
}

#ifndef _WIN32
// A terminal whose other side has closed (the window) fails writes and ends
// reads, and the result tells it; the end of a pipe, which the system also
// reports as a hang-up, is no terminal and tells none.
TEST(SystemSeam, AHungUpTerminalIsToldInTheResultAndAPipeIsNot) {
  auto& system = native_system();
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  const auto before = system.write_all(terminal, "a\r\n", 3);
  EXPECT_EQ(before.error.code, ErrorCode::none);
  EXPECT_FALSE(before.hung_up);
  ::close(master);
  const auto written = system.write_all(terminal, "b\r\n", 3);
  EXPECT_NE(written.error.code, ErrorCode::none);
  EXPECT_TRUE(written.hung_up);
  char buffer[8];
  const auto read = system.read(terminal, buffer, sizeof buffer);
  EXPECT_EQ(read.count, 0u);
  EXPECT_TRUE(read.hung_up);
  ::close(terminal);

  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[1]);
  const auto at_end = system.read(ends[0], buffer, sizeof buffer);
  EXPECT_EQ(at_end.count, 0u);
  EXPECT_EQ(at_end.error.code, ErrorCode::none);
  EXPECT_FALSE(at_end.hung_up);
  ::close(ends[0]);
}
#endif

}  // namespace
