// The Windows back-end: the classes of the system's error codes, the CP866
// conversion of console text, what the file calls do on a real volume, and
// the timer and schedule of keying's Beep and waits.
#include <windows.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "platform/windows/win32.hpp"
#include "record_io/record_io.hpp"
#include "sound/windows/sound_windows.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_clock.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"

namespace win = dotra::platform::windows;
namespace beep = dotra::sound::windows;
namespace rio = dotra::record_io;
using dotra::platform::ErrorCode;
using dotra::testing::FakeClock;
using dotra::testing::FakeSystem;
using dotra::testing::TempWorkingDir;

namespace {

struct ErrorCase {
  DWORD error;
  ErrorCode code;
  bool read_only_retry;
};

TEST(WindowsErrors, EachCodeHasItsClass) {
  const ErrorCase cases[] = {
      {ERROR_FILE_NOT_FOUND, ErrorCode::not_found, false},
      {ERROR_PATH_NOT_FOUND, ErrorCode::not_found, false},
      {ERROR_ACCESS_DENIED, ErrorCode::access_denied, true},
      {ERROR_WRITE_PROTECT, ErrorCode::access_denied, true},
      {ERROR_INVALID_DRIVE, ErrorCode::no_device, false},
      {ERROR_NOT_READY, ErrorCode::no_device, false},
      {ERROR_BAD_UNIT, ErrorCode::no_device, false},
      {ERROR_DEV_NOT_EXIST, ErrorCode::no_device, false},
      {ERROR_INVALID_NAME, ErrorCode::bad_name, false},
      {ERROR_BAD_PATHNAME, ErrorCode::bad_name, false},
      {ERROR_FILENAME_EXCED_RANGE, ErrorCode::bad_name, false},
      {ERROR_TOO_MANY_OPEN_FILES, ErrorCode::too_many_files, false},
      {ERROR_SHARING_VIOLATION, ErrorCode::would_block, false},
      {ERROR_LOCK_VIOLATION, ErrorCode::would_block, false},
      {ERROR_DISK_FULL, ErrorCode::no_space, false},
      {ERROR_HANDLE_DISK_FULL, ErrorCode::no_space, false},
      {ERROR_FILE_TOO_LARGE, ErrorCode::file_too_large, false},
      {ERROR_BROKEN_PIPE, ErrorCode::broken_pipe, false},
      {ERROR_NO_DATA, ErrorCode::broken_pipe, false},
      {ERROR_OPERATION_ABORTED, ErrorCode::interrupted, false},
      {ERROR_INVALID_HANDLE, ErrorCode::bad_handle, false},
      {ERROR_WRITE_FAULT, ErrorCode::other, false},
      {ERROR_GEN_FAILURE, ErrorCode::other, false},
  };
  for (const ErrorCase& c : cases) {
    EXPECT_EQ(win::code_of(c.error), c.code) << c.error;
    EXPECT_EQ(win::allows_read_only(c.error), c.read_only_retry) << c.error;
  }
}

TEST(WindowsErrors, SystemMessageIsOneLineOfText) {
  dotra::platform::System& system = dotra::platform::native_system();
  const std::string denied = system.message({ErrorCode::access_denied, ERROR_ACCESS_DENIED});
  EXPECT_FALSE(denied.empty());
  EXPECT_EQ(denied.find_first_of("\r\n"), std::string::npos) << denied;
  EXPECT_EQ(system.message({ErrorCode::other, 0x3FFFFFF0}), "Unknown error 1073741808");
}

TEST(WindowsConsoleText, AllBytesGoThereAndBack) {
  std::string all(256, '\0');
  for (int b = 0; b < 256; ++b) all[static_cast<std::size_t>(b)] = static_cast<char>(b);
  const std::wstring wide = win::wide_from_cp866(all);
  ASSERT_EQ(wide.size(), 256u);
  EXPECT_EQ(std::set<wchar_t>(wide.begin(), wide.end()).size(), 256u);  // no two alike
  EXPECT_EQ(win::cp866_from_wide(wide, '\xFE'), all);
}

TEST(WindowsConsoleText, LettersAreTheCyrillicOnes) {
  // А, п, р, я, Ё, ё, a box line, and the control bytes as they are.
  EXPECT_EQ(win::wide_from_cp866("\x80\xAF\xE0\xEF\xF0\xF1\xC4\r\n\x1A"),
            L"\u0410\u043F\u0440\u044F\u0401\u0451\u2500\r\n\x1A");
  EXPECT_EQ(win::cp866_from_wide(L"\u041F\u0440\u0438\u0432\u0435\u0442 SOS\r\n", '\xFE'),
            "\x8F\xE0\xA8\xA2\xA5\xE2 SOS\r\n");
}

TEST(WindowsConsoleText, CharactersOutsideCp866BecomeTheReplacement) {
  // Typed at the console: "■", a character no alphabet lists; a system
  // message: "?".
  EXPECT_EQ(win::cp866_from_wide(L"a\u20ACb\u00E9", '\xFE'),
            "a\xFE"
            "b\xFE");
  EXPECT_EQ(win::cp866_from_wide(L"a\u20ACb\u00E9", '?'), "a?b?");
}

class WindowsFiles : public ::testing::Test {
 protected:
  TempWorkingDir dir_;
};

TEST_F(WindowsFiles, FullPathIsAbsoluteWithBackslashes) {
  const auto result = dotra::platform::native_system().full_path("sub/../f.txt");
  ASSERT_EQ(result.error.code, ErrorCode::none);
  EXPECT_EQ(result.path, (std::filesystem::path(dir_.path()) / "f.txt").string());
}

TEST_F(WindowsFiles, ConnectingAgainInOtherLetterCaseIsTheSameFile) {
  FakeSystem fake;
  rio::CONNECT_FILE(rio::kFileUnit, "dotra_out.txt");
  rio::WRITE_FREE(rio::kFileUnit, "one");
  rio::CONNECT_FILE(rio::kFileUnit, "DOTRA_OUT.TXT");
  rio::WRITE_FREE(rio::kFileUnit, "two");
  rio::CLOSE_ALL();
  EXPECT_BYTES(dir_.read("dotra_out.txt"), " one\r\n two\r\n");
}

// The system calls of the timer choice, as a system with or without the
// high-resolution timer answers them.
struct FakeTimerSystem {
  static inline bool has_high_resolution = true;
  static inline bool has_timer = true;
  static inline std::vector<std::string> calls;
  static inline int dummy = 0;

  static dotra::sound::windows::TimerCalls calls_of() {
    return {
        [](DWORD flags) -> HANDLE {
          calls.push_back("create " + std::to_string(flags));
          const bool refused =
              flags == beep::kHighResolutionTimer ? !has_high_resolution : !has_timer;
          return refused ? nullptr : static_cast<HANDLE>(&dummy);
        },
        [](UINT ms) -> MMRESULT {
          calls.push_back("begin period " + std::to_string(ms));
          return TIMERR_NOERROR;
        },
        [](UINT ms) -> MMRESULT {
          calls.push_back("end period " + std::to_string(ms));
          return TIMERR_NOERROR;
        },
        [](HANDLE) { calls.push_back("close"); },
    };
  }
};

TEST(WindowsWaitTimer, HighResolutionWhereTheSystemHasItElseTheTickRaisedForTheRun) {
  struct Case {
    bool high_resolution;
    bool timer;
    std::vector<std::string> calls;  // over the choice, two more waits, the end and the destruction
    bool sleeps;                     // no timer: waits sleep
  };
  const Case cases[] = {
      {true, true, {"create 2", "close"}, false},
      {false, true, {"create 2", "begin period 1", "create 0", "end period 1", "close"}, false},
      {false, false, {"create 2", "begin period 1", "create 0", "end period 1"}, true},
  };
  for (const Case& c : cases) {
    FakeTimerSystem::has_high_resolution = c.high_resolution;
    FakeTimerSystem::has_timer = c.timer;
    FakeTimerSystem::calls.clear();
    {
      beep::WaitTimer timer(FakeTimerSystem::calls_of());
      EXPECT_TRUE(FakeTimerSystem::calls.empty());  // nothing before the first wait
      const HANDLE first = timer.get();
      EXPECT_EQ(first == nullptr, c.sleeps);
      EXPECT_EQ(timer.get(), first);  // chosen once for the run
      EXPECT_EQ(timer.get(), first);
      EXPECT_EQ(timer.high_resolution(), c.high_resolution);
      EXPECT_EQ(timer.period_raised(), !c.high_resolution);
      timer.end();
      timer.end();  // the tick is given back once
    }
    EXPECT_EQ(FakeTimerSystem::calls, c.calls) << c.high_resolution << c.timer;
  }
}

TEST(WindowsWaitTimer, DueTimesAndSleepsAreRoundedUpAndNothingWhenThePointHasPassed) {
  struct Case {
    std::int64_t left_ns;
    LONGLONG due;
    DWORD sleep;
  };
  const Case cases[] = {
      {-5000000, 0, 0},
      {0, 0, 0},
      {1, -1, 1},
      {100, -1, 1},
      {101, -2, 1},
      {999999, -10000, 1},
      {1000000, -10000, 1},
      {20000001, -200001, 21},
      {std::int64_t{0x7FFFFFFF} * 1000000 * 3, -std::int64_t{0x7FFFFFFF} * 30000, 0x7FFFFFFF},
  };
  const std::int64_t now = 123456789;
  for (const Case& c : cases) {
    EXPECT_EQ(beep::relative_due_time(now, now + c.left_ns), c.due) << c.left_ns;
    EXPECT_EQ(beep::sleep_ms(now, now + c.left_ns), c.sleep) << c.left_ns;
  }
}

// The waits of the real clock under the timer chosen here: never shorter
// than asked for, and at once for a time that has passed.
TEST(WindowsWaitTimer, TheSystemClockNeverWakesBeforeTheTime) {
  dotra::sound::Clock& clock = dotra::sound::monotonic_clock();
  for (const std::int64_t wait : {0, 1000, 3000000, 20000000}) {
    const std::int64_t at = clock.now() + wait;
    clock.wait_until(at);
    EXPECT_GE(clock.now(), at) << wait;
  }
  const std::int64_t before = clock.now();
  clock.wait_until(before - 1000000000);
  EXPECT_LT(clock.now() - before, 1000000000);
}

// Beep blocks for about its duration; each is measured against the schedule.
TEST(WindowsBeep, WhatABeepOverrunsIsTakenOffThePauseAndAShortOneIsWaitedOut) {
  constexpr std::int64_t kMs = FakeClock::kMs;
  struct Case {
    std::int64_t beep_takes;  // the Beep of 60 ms blocks this long
    std::int64_t tone_ends;   // when tone() returns
    std::int64_t pause_ends;  // when the pause of 60 ms after it returns
  };
  const Case cases[] = {
      {60 * kMs, 60 * kMs, 120 * kMs},
      {0, 60 * kMs, 120 * kMs},           // no tone generator to wait for, as under Wine
      {91 * kMs, 91 * kMs, 120 * kMs},    // 31 ms over: the pause is 29 ms
      {130 * kMs, 130 * kMs, 130 * kMs},  // over by more than the pause: made up later
  };
  for (const Case& c : cases) {
    FakeClock clock;
    std::vector<DWORD> beeps;
    bool ended = false;
    auto sound = beep::make_beep_sound(
        clock,
        [&](DWORD ms) {
          beeps.push_back(ms);
          clock.advance(c.beep_takes);
        },
        [&] { ended = true; });
    const std::int64_t start = clock.now();
    sound->tone(60);
    EXPECT_EQ(clock.now() - start, c.tone_ends) << c.beep_takes;
    sound->pause(60);
    EXPECT_EQ(clock.now() - start, c.pause_ends) << c.beep_takes;
    sound->pause(60);
    EXPECT_EQ(clock.now() - start, std::max<std::int64_t>(180 * kMs, c.pause_ends)) << c.beep_takes;
    EXPECT_EQ(beeps, std::vector<DWORD>{60});
    EXPECT_FALSE(ended);
    sound->drop();
    EXPECT_TRUE(ended);
  }
}

TEST(WindowsBeep, ADurationBeyondOneCallIsBeepedInPiecesAndNothingIsNoBeep) {
  FakeClock clock;
  std::vector<DWORD> beeps;
  auto sound = beep::make_beep_sound(
      clock, [&](DWORD ms) { beeps.push_back(ms); }, [] {});
  sound->tone(0);
  sound->tone(-60);
  EXPECT_TRUE(beeps.empty());
  const std::int64_t longest = std::int64_t{0x7FFFFFFF} * 7;
  sound->tone(longest);
  EXPECT_EQ(beeps, std::vector<DWORD>(7, 0x7FFFFFFF));
  EXPECT_EQ(clock.deadlines,
            std::vector<std::int64_t>{5000 * FakeClock::kMs + longest * FakeClock::kMs});
}

}  // namespace
