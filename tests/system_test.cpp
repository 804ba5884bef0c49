// The operating-system seam of this platform's back-end: every call that can
// fail answers with what it gave and the system's error code, 0 only when it
// succeeded.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "support/files.hpp"

#ifdef _WIN32
#include <windows.h>
#endif

using dotra::platform::native_system;
using dotra::testing::TempDir;

namespace {

#ifdef _WIN32
constexpr int kMissing = ERROR_FILE_NOT_FOUND;
constexpr int kBadHandle = ERROR_INVALID_HANDLE;
#else
constexpr int kMissing = ENOENT;
constexpr int kBadHandle = EBADF;
#endif

std::string full_path(const std::string& name) {
  const auto result = native_system().full_path(name);
  EXPECT_EQ(result.error, 0) << name;
  return result.path;
}

TEST(SystemSeam, AFileFromOpenToClose) {
  TempDir dir;
  const std::string path = full_path(dir.file("f.txt"));
  auto& system = native_system();
  const auto opened = system.open_file(path);
  ASSERT_EQ(opened.error, 0);
  EXPECT_FALSE(opened.read_only);
  EXPECT_TRUE(opened.regular_file);
  EXPECT_TRUE(system.is_regular_file(opened.handle));

  EXPECT_EQ(system.write_all(opened.handle, "abcdef", 6).error, 0);
  char buffer[8];
  const auto at_end = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(at_end.error, 0);
  EXPECT_EQ(at_end.count, 0u);  // the position is past what was written

  const auto same = system.same_file(opened.handle, path);
  EXPECT_TRUE(same.same);
  EXPECT_EQ(same.error, 0);
  dir.write("other.txt", "x");
  const auto other = system.same_file(opened.handle, full_path(dir.file("other.txt")));
  EXPECT_FALSE(other.same);
  EXPECT_EQ(other.error, 0);
  // A file whose identity cannot be read is not the same, and says why.
  const auto missing = system.same_file(opened.handle, full_path(dir.file("missing.txt")));
  EXPECT_FALSE(missing.same);
  EXPECT_EQ(missing.error, kMissing);

  EXPECT_EQ(system.truncate_here(opened.handle).error, 0);
  EXPECT_EQ(system.close(opened.handle).error, 0);
  EXPECT_EQ(dir.read("f.txt"), "abcdef");
}

TEST(SystemSeam, ReadsWhatTheFileHoldsThenItsEnd) {
  TempDir dir;
  dir.write("f.txt", "abc");
  auto& system = native_system();
  const auto opened = system.open_file(full_path(dir.file("f.txt")));
  ASSERT_EQ(opened.error, 0);
  char buffer[8];
  const auto first = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(first.error, 0);
  EXPECT_EQ(std::string(buffer, first.count), "abc");
  const auto second = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(second.error, 0);
  EXPECT_EQ(second.count, 0u);
  EXPECT_EQ(system.close(opened.handle).error, 0);
}

TEST(SystemSeam, EveryCallOnAClosedHandleGivesTheError) {
  TempDir dir;
  auto& system = native_system();
  const auto opened = system.open_file(full_path(dir.file("f.txt")));
  ASSERT_EQ(opened.error, 0);
  ASSERT_EQ(system.close(opened.handle).error, 0);
  char buffer[8];
  const auto read = system.read(opened.handle, buffer, sizeof buffer);
  EXPECT_EQ(read.error, kBadHandle);
  EXPECT_EQ(read.count, 0u);
  EXPECT_EQ(system.write_all(opened.handle, "a", 1).error, kBadHandle);
  EXPECT_EQ(system.truncate_here(opened.handle).error, kBadHandle);
  EXPECT_EQ(system.close(opened.handle).error, kBadHandle);
}

}  // namespace
