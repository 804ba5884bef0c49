// Endings in-process: the character list's failures, the programmer errors
// that end a program with the rule they break, and the end of the process
// when two threads meet it (run in a child process, whose end is real).
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/events.hpp"
#include "process/process.hpp"
#include "record_io/character_list.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace rio = dotra::record_io;
namespace formats = dotra::record_io::formats;
using dotra::platform::Handle;
using dotra::testing::FakeSystem;
using dotra::testing::lines_of;
using dotra::testing::ProcessEnded;
using dotra::testing::TempDir;
using dotra::testing::words_of;

namespace {

const std::vector<std::string> kStackTitles = {"Image", "PC", "Routine", "Line", "Source"};

struct ListMisuse {
  const char* name;
  std::function<void(rio::CharacterList&)> statements;
  std::string report;
  std::uint32_t status;
};

void PrintTo(const ListMisuse& c, std::ostream* os) { *os << c.name; }

class CharacterListFailure : public ::testing::TestWithParam<ListMisuse> {};

TEST_P(CharacterListFailure, EndsTheProcessWithItsReport) {
  FakeSystem fake;
  rio::CharacterList list;
  try {
    GetParam().statements(list);
    ADD_FAILURE() << "the process did not end";
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.status, GetParam().status);
  }
  const std::vector<std::string> lines = lines_of(fake.err);
  ASSERT_GE(lines.size(), 3u) << fake.err;
  EXPECT_EQ(lines[0], GetParam().report);
  EXPECT_EQ(words_of(lines[1]), kStackTitles);
}

INSTANTIATE_TEST_SUITE_P(
    Misuse, CharacterListFailure,
    ::testing::Values(
        ListMisuse{.name = "CreatedWhileItExists",
                   .statements =
                       [](rio::CharacterList& list) {
                         list.allocate(3);
                         list.allocate(3);
                       },
                   .report = "iolib: severe (151): allocatable array is already allocated",
                   .status = 0xC0000097u},
        ListMisuse{.name = "ReleasedBeforeCreation",
                   .statements = [](rio::CharacterList& list) { list.release(); },
                   .report = "iolib: severe (153): allocatable array or pointer is not allocated",
                   .status = 0xC0000099u},
        ListMisuse{.name = "ReleasedTwice",
                   .statements =
                       [](rio::CharacterList& list) {
                         list.allocate(0);
                         list.release();
                         list.release();
                       },
                   .report = "iolib: severe (153): allocatable array or pointer is not allocated",
                   .status = 0xC0000099u}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(CharacterList, EveryPassCreatesAndReleasesItAgain) {
  FakeSystem fake;
  rio::CharacterList list;
  for (const std::int32_t n : {3, 0, 5}) {
    list.allocate(n);
    EXPECT_EQ(list.elements().size(), static_cast<std::size_t>(n));
    list.release();
  }
  EXPECT_BYTES(fake.err, "");
}

// A fake system whose end of the process is real: the child hands what it
// wrote to standard error to the parent, then exits with the status.
class ChildSystem final : public FakeSystem {
 public:
  explicit ChildSystem(int report_fd) : report_fd_(report_fd) {}
  [[noreturn]] void exit_process(std::uint32_t status) override {
    (void)dotra::platform::native_system().write_all(report_fd_, err.data(), err.size());
    _exit(static_cast<int>(status & 0xFFu));
  }

 private:
  int report_fd_;
};

struct ChildEnd {
  int status = -1;  // -1 when a signal ended the child
  std::string err;
};

// Runs the statements in a child process; the process is expected to end
// inside them.
ChildEnd run_in_child(const std::function<void(ChildSystem&)>& statements) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    close(pipe_fds[0]);
    alarm(20);  // a child that hangs is ended by the alarm signal
    ChildSystem system(pipe_fds[1]);
    statements(system);
    _exit(100);  // the process should have ended
  }
  close(pipe_fds[1]);
  ChildEnd end;
  char buffer[4096];
  for (ssize_t n; (n = read(pipe_fds[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    end.err.append(buffer, static_cast<std::size_t>(n));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) end.status = WEXITSTATUS(status);
  return end;
}

// The exit status of a child whose second thread never came to wait.
constexpr int kNeverWaited = 101;

// Whether the thread is blocked in the kernel, waiting on a lock (a futex)
// or sleeping until the process ends, as the kernel shows it: the system
// call it is blocked in.
bool waits_in_the_kernel(long tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  if (!(in >> call)) return false;
  return call == SYS_futex || call == SYS_nanosleep || call == SYS_clock_nanosleep;
}

// Runs `then` on a thread of its own and goes on once that thread waits
// inside the library, for the output or for the end of the process (it makes
// no system call before that the fake could see). A thread that never comes
// to wait ends the child.
void meanwhile(std::function<void()> then) {
  struct Start {
    std::latch known{1};
    long tid = 0;
  };
  // Shared: the thread may still be inside count_down when this returns.
  const auto start = std::make_shared<Start>();
  std::thread([start, then = std::move(then)] {
    start->tid = syscall(SYS_gettid);
    start->known.count_down();
    then();
  }).detach();
  start->known.wait();
  for (int i = 0; i < 15000; ++i) {  // 15 s at most, within the child's alarm
    if (waits_in_the_kernel(start->tid)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  _exit(kNeverWaited);
}

TEST(Ending, ClosingTheUnitsWaitsForTheRecordBeingHandedOver) {
  TempDir dir;
  const std::string path = dir.file("f.txt");
  const ChildEnd end = run_in_child([&](ChildSystem& system) {
    rio::CONNECT_FILE(rio::kFileUnit, path);
    system.on_write = [](Handle handle, std::string_view) {
      if (handle != FakeSystem::kOut && handle != FakeSystem::kErr) {
        meanwhile([] { dotra::process::control_event(dotra::platform::kControlC); });
      }
    };
    rio::WRITE_FREE(rio::kFileUnit, "whole");
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));  // until the event ends it
  });
  EXPECT_EQ(end.status, 0);
  EXPECT_BYTES(end.err, "iolib: error (200): program aborting due to control-C event\r\n");
  EXPECT_BYTES(dir.read("f.txt"), " whole\r\n");
}

struct EndingRace {
  const char* name;
  std::function<void()> first;   // ends the process
  std::function<void()> second;  // tries to, on another thread, during the first report
  std::string report;            // the one report line that is written
  int status;
};

void PrintTo(const EndingRace& c, std::ostream* os) { *os << c.name; }

void read_a_word() {
  std::int32_t value = 0;
  rio::READ_FREE(value);
}

class FirstEndingWins : public ::testing::TestWithParam<EndingRace> {};

TEST_P(FirstEndingWins, TheSecondGivesNoReport) {
  const EndingRace& race = GetParam();
  const ChildEnd end = run_in_child([&race](ChildSystem& system) {
    system.input = "abc\n";
    bool reporting = false;
    system.on_write = [&race, reporting](Handle handle, std::string_view) mutable {
      if (handle == FakeSystem::kErr && !reporting) {
        reporting = true;
        meanwhile(race.second);
      }
    };
    race.first();
  });
  EXPECT_EQ(end.status, race.status);
  const std::vector<std::string> lines = lines_of(end.err);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], race.report);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    EXPECT_FALSE(lines[i].starts_with("iolib:")) << lines[i];
  }
}

INSTANTIATE_TEST_SUITE_P(
    Races, FirstEndingWins,
    ::testing::Values(
        EndingRace{
            .name = "EventDuringFailureReport",
            .first = read_a_word,
            .second = [] { dotra::process::control_event(dotra::platform::kControlBreak); },
            .report = "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$",
            .status = 59},
        EndingRace{.name = "FailureDuringEventReport",
                   .first = [] { dotra::process::control_event(dotra::platform::kWindowClose); },
                   .second = read_a_word,
                   .report = "iolib: error (200): program aborting due to window-CLOSE event",
                   .status = 2},
        EndingRace{.name = "EventDuringEventReport",
                   .first = [] { dotra::process::control_event(dotra::platform::kControlC); },
                   .second = [] { dotra::process::control_event(dotra::platform::kControlBreak); },
                   .report = "iolib: error (200): program aborting due to control-C event",
                   .status = 0}),
    [](const auto& p) { return std::string(p.param.name); });

struct BrokenRule {
  const char* name;
  std::function<void()> statements;
  const char* rule;  // in the message, as a regular expression
};

void PrintTo(const BrokenRule& c, std::ostream* os) { *os << c.name; }

class ProgrammerError : public ::testing::TestWithParam<BrokenRule> {};

TEST_P(ProgrammerError, EndsWithTheRuleItBreaks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        FakeSystem fake;
        GetParam().statements();
      },
      std::string("broken rule: ") + GetParam().rule);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, ProgrammerError,
    ::testing::Values(
        BrokenRule{
            .name = "TooFewItems",
            .statements = [] { rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"a"}); },
            .rule = "a format's fields take no more items than are given"},
        BrokenRule{
            .name = "IntegerForAText",
            .statements =
                [] { rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::text, {std::int32_t{5}}); },
            .rule = "a text field takes a text item"},
        BrokenRule{.name = "TextForAnInteger",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"a", "b"});
                       },
                   .rule = "an integer field takes an integer item"},
        BrokenRule{.name = "FileUnitNotConnected",
                   .statements = [] { rio::WRITE_FREE(rio::kFileUnit, "x"); },
                   .rule = "a file unit is connected before it is written"},
        BrokenRule{.name = "OtherFileUnit",
                   .statements = [] { rio::CONNECT_FILE(12, "x.txt"); },
                   .rule = "the programs connect unit 37 only"},
        BrokenRule{.name = "ReadFailureWithoutUnit",
                   .statements = [] { rio::fail(rio::Failure::syntax_error); },
                   .rule = "only an allocation fails without a unit"},
        BrokenRule{
            .name = "AllocationFailureOfAUnit",
            .statements = [] { rio::fail(rio::Failure::not_allocated, rio::kFileUnit, "x"); },
            .rule = "a unit's failure is one of opening, reading or writing"}),
    [](const ::testing::TestParamInfo<BrokenRule>& param) {
      return std::string(param.param.name);
    });

}  // namespace
