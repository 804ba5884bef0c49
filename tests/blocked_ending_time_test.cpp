// How soon an event ends a program whose output nobody reads: within about
// a second of the signal, as the user is promised. The ending waits a
// moment for the write in progress, then goes on without it; a report that
// cannot be written either is given up after another moment.
#include <signal.h>
#include <sys/syscall.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/process.hpp"

using namespace std::chrono_literals;
using dotra::testing::RunOptions;
using dotra::testing::TempDir;
using Clock = std::chrono::steady_clock;

namespace {

// Far above what the endings take on a quiet machine (0.3 s with standard
// output unread, 0.8 s with standard error unread, where the report is
// given up too), and far below what either of the two waits takes when it
// is ten times too long (2.5 s or more).
constexpr auto kAboutASecond = 2s;

// Whether the program's main thread is in the system call `number` on fd.
bool in_call(int pid, long number, int fd) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
  long found = -1;
  std::string first;
  return in >> found >> first && found == number && first == "0x" + std::to_string(fd);
}

struct BlockedProgram {
  const char* name;
  std::string program;
  std::string input;
  bool stderr_unread;  // else standard output is the stream nobody reads
};

void PrintTo(const BlockedProgram& c, std::ostream* os) { *os << c.name; }

class BlockedEnding : public ::testing::TestWithParam<BlockedProgram> {};

TEST_P(BlockedEnding, EndsWithinAboutASecondOfTheSignal) {
  const BlockedProgram& c = GetParam();
  const int fd = c.stderr_unread ? 2 : 1;
  TempDir dir;
  RunOptions options;
  options.directory = dir.path();
  options.input = c.input;
  options.stdout_unread = !c.stderr_unread;
  options.stderr_unread = c.stderr_unread;
  options.timeout = 20s;
  dotra::testing::RunningProgram program = dotra::testing::start_program(c.program, options);
  // The signal goes once the main thread is stuck writing: found in the
  // write twice, a while apart.
  std::optional<Clock::time_point> signalled;
  std::thread sender([&, pid = program.pid] {
    for (const auto give_up = Clock::now() + 15s; Clock::now() < give_up;) {
      if (in_call(pid, SYS_write, fd)) {
        std::this_thread::sleep_for(50ms);
        if (in_call(pid, SYS_write, fd)) {
          signalled = Clock::now();
          kill(pid, SIGINT);
          return;
        }
      }
      std::this_thread::sleep_for(5ms);
    }
  });
  const dotra::testing::RunResult result = dotra::testing::wait_for(program, options);
  sender.join();
  ASSERT_TRUE(signalled) << "the program never blocked in its write";
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);  // the control-C event
  const auto taken = program.started + result.wall - *signalled;
  EXPECT_LT(taken, kAboutASecond)
      << std::chrono::duration_cast<std::chrono::milliseconds>(taken).count() << " ms";
}

// Texts of 2000 E (the Encoder's standard output fills during the second)
// and lines of 1001 codes (the Decoder's letters on standard error fill it).
const std::string kEncoderInput = [] {
  std::string input = "0\n";
  for (int i = 0; i < 10; ++i) input += std::string(2000, 'E') + "\n";
  return input;
}();
const std::string kDecoderInput = [] {
  std::string line = "-";
  for (int i = 0; i < 1000; ++i) line += "|-";
  std::string input = "e\n";
  for (int i = 0; i < 10; ++i) input += line + "\n";
  return input;
}();

INSTANTIATE_TEST_SUITE_P(Programs, BlockedEnding,
                         ::testing::Values(BlockedProgram{.name = "EncoderOutputUnread",
                                                          .program = dotra::testing::encoder_path(),
                                                          .input = kEncoderInput,
                                                          .stderr_unread = false},
                                           BlockedProgram{.name = "DecoderErrorUnread",
                                                          .program = dotra::testing::decoder_path(),
                                                          .input = kDecoderInput,
                                                          .stderr_unread = true}),
                         [](const ::testing::TestParamInfo<BlockedProgram>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
