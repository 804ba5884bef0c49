// An open failure that is none of the named ones (30) keeps the system's
// own message line before its report: the program's file is a link to the
// program that is running, which the system will not open for writing.
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace dialogue = dotra::testing::dialogue;
using dotra::testing::RunOptions;
using dotra::testing::TempDir;

namespace {

struct BusyFile {
  const char* name;
  std::string program;
  std::string file_name;
  std::string input;
  std::string out;  // the whole standard output
};

void PrintTo(const BusyFile& c, std::ostream* os) { *os << c.name; }

class OpenFailure : public ::testing::TestWithParam<BusyFile> {};

TEST_P(OpenFailure, ARunningProgramAsTheFileIs30AfterTheSystemsMessage) {
  const BusyFile& c = GetParam();
  TempDir dir;
  // /proc/self/exe names, in the program that opens it, that program.
  ASSERT_EQ(symlink("/proc/self/exe", dir.file(c.file_name).c_str()), 0);
  RunOptions options;
  options.directory = dir.path();
  options.input = c.input;
  const dotra::testing::RunResult run = dotra::testing::run_program(c.program, options);
  EXPECT_EQ(run.exit_status, 30);
  EXPECT_BYTES(run.out, c.out);
  const std::string report =
      "iolib: Text file busy\r\n"
      "iolib: severe (30): open failure, unit 37, file " +
      dir.file(c.file_name) + "\r\n";
  EXPECT_BYTES(run.err.substr(0, report.size()), report);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, OpenFailure,
    ::testing::Values(
        BusyFile{.name = "Encoder",
                 .program = dotra::testing::encoder_path(),
                 .file_name = "dotra_out.txt",
                 .input = "0\nE\n",
                 .out = std::string(27, ' ') + dialogue::encoder_credit() + "\r\n \r\n" +
                        dialogue::dot_time_prompt() + dialogue::text_prompt() + "\r\n"},
        BusyFile{.name = "Decoder",
                 .program = dotra::testing::decoder_path(),
                 .file_name = "dotra_in.txt",
                 .input = "e\n.\n",
                 .out = std::string(27, ' ') + dialogue::decoder_credit() + "\r\n \r\n"}),
    [](const ::testing::TestParamInfo<BusyFile>& param) { return std::string(param.param.name); });

}  // namespace
