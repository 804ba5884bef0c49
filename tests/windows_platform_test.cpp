// The Windows back-end: the classes of the system's error codes, the CP866
// conversion of console text, and what the file calls do on a real volume.
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "platform/windows/win32.hpp"
#include "record_io/record_io.hpp"
#include "tests/support/fake_system.hpp"
#include "tests/support/files.hpp"

namespace win = dotra::platform::windows;
namespace rio = dotra::record_io;
using dotra::platform::OpenFailure;
using dotra::testing::FakeSystem;
using dotra::testing::TempWorkingDir;

namespace {

struct ErrorCase {
  DWORD error;
  OpenFailure failure;
  bool read_only_retry;
};

TEST(WindowsErrors, EachCodeHasItsClass) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, OpenFailure::not_found, false},
      {ERROR_PATH_NOT_FOUND, OpenFailure::not_found, false},
      {ERROR_ACCESS_DENIED, OpenFailure::access_denied, true},
      {ERROR_WRITE_PROTECT, OpenFailure::access_denied, true},
      {ERROR_INVALID_DRIVE, OpenFailure::no_device, false},
      {ERROR_NOT_READY, OpenFailure::no_device, false},
      {ERROR_BAD_UNIT, OpenFailure::no_device, false},
      {ERROR_DEV_NOT_EXIST, OpenFailure::no_device, false},
      {ERROR_INVALID_NAME, OpenFailure::bad_name, false},
      {ERROR_BAD_PATHNAME, OpenFailure::bad_name, false},
      {ERROR_FILENAME_EXCED_RANGE, OpenFailure::bad_name, false},
      {ERROR_TOO_MANY_OPEN_FILES, OpenFailure::too_many_files, false},
      {ERROR_SHARING_VIOLATION, OpenFailure::other, false},
      {ERROR_DISK_FULL, OpenFailure::other, false},
      {ERROR_LOCK_VIOLATION, OpenFailure::other, false},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(win::open_failure_of(c.error), c.failure) << c.error;
    EXPECT_EQ(win::allows_read_only(c.error), c.read_only_retry) << c.error;
  }
}

TEST(WindowsErrors, SystemMessageIsOneLineOfText) {
  dotra::platform::System& system = dotra::platform::native_system();
  const std::string denied = system.message(ERROR_ACCESS_DENIED);
  EXPECT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_EQ(system.message(0x3FFFFFF0), "Unknown error 1073741808");
}

TEST(WindowsConsoleText, AllBytesGoThereAndBack) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<char>(b);
  const std::wstring wide = win::wide_from_cp866(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(std::set<wchar_t>(wide.begin(), wide.end()).size(), 256u);  // no two alike
  EXPECT_EQ(win::cp866_from_wide(wide), all);
}

TEST(WindowsConsoleText, LettersAreTheCyrillicOnes) {
  // А, п, р, я, Ё, ё, a box line, and the control bytes as they are.
  EXPECT_EQ(win::wide_from_cp866("\x80\xAF\xE0\xEF\xF0\xF1\xC4\r\n\x1A"),
            L"\u0410\u043F\u0440\u044F\u0401\u0451\u2500\r\n\x1A");
  EXPECT_EQ(win::cp866_from_wide(L"\u041F\u0440\u0438\u0432\u0435\u0442 SOS\r\n"),
            "\x8F\xE0\xA8\xA2\xA5\xE2 SOS\r\n");
}

TEST(WindowsConsoleText, CharactersOutsideCp866AreQuestionMarks) {
  EXPECT_EQ(win::cp866_from_wide(L"a\u20ACb\u00E9"), "a?b?");
}

class WindowsFiles : public ::testing::Test {
 protected:
  TempWorkingDir dir_;
};

TEST_F(WindowsFiles, FullPathIsAbsoluteWithBackslashes) {
  const auto result = dotra::platform::native_system().full_path("sub/../f.txt");
  ASSERT_EQ(result.failure, OpenFailure::none);
  EXPECT_EQ(result.path, (std::filesystem::path(dir_.path()) / "f.txt").string());
}

TEST_F(WindowsFiles, ConnectingAgainInOtherLetterCaseIsTheSameFile) {
  FakeSystem fake;
  rio::CONNECT_FILE(rio::kFileUnit, "dotra_out.txt");
  rio::WRITE_FREE(rio::kFileUnit, "one");
  rio::CONNECT_FILE(rio::kFileUnit, "DOTRA_OUT.TXT");
  rio::WRITE_FREE(rio::kFileUnit, "two");
  rio::CLOSE_ALL();
  EXPECT_EQ(dir_.read("dotra_out.txt"), " one\r\n two\r\n");
}

}  // namespace
