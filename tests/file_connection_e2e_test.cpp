// The connection of unit 37 against what the system does to its file.
//
// An open failure that is none of the named ones (30) keeps the system's
// own message line before its report: the program's file is a link to the
// program that is running, which the system will not open for writing.
//
// A working directory removed during a run (Linux lets one in use go) takes
// the name of the file away, not the file: the Encoder, which connects by
// that name on every pass, stays on the open file.
#include <unistd.h>

#include <filesystem>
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

// Reads standard output until it holds `text` `count` times.
std::string read_until(int fd, const std::string& text, int count) {
  std::string out;
  char buffer[4096];
  const auto seen = [&] {
    int n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  while (seen() < count) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  return out;
}

void write_all(int fd, const std::string& bytes) {
  ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

TEST(RemovedWorkingDirectory, TheEncoderGoesOnInItsOpenFile) {
  TempDir dir;
  const std::string work = dir.file("work");
  std::filesystem::create_directory(work);
  RunOptions options;
  options.directory = work;
  dotra::testing::RunningProgram program =
      dotra::testing::start_program(dotra::testing::encoder_path(), options);
  const std::string prompt = dialogue::text_prompt() + "\r\n";
  write_all(program.input, "0\nSOS\n");
  // The second prompt: the first pass is over, the second waits for its text.
  std::string out = read_until(program.output, prompt, 2);
  // The file is kept under a second name to be read at the end.
  ASSERT_EQ(link((work + "/dotra_out.txt").c_str(), dir.file("kept.txt").c_str()), 0);
  std::filesystem::remove_all(work);
  write_all(program.input, "SOS\n");
  close(program.input);
  program.input = -1;
  const dotra::testing::RunResult run = dotra::testing::wait_for(program, options);
  out += run.out;

  const std::string pass = "### \r\n" + dialogue::totals_caption() + "    3\r\n" +
                           dialogue::file_message() + "\r\n\r\n \r\n";
  EXPECT_BYTES(out, std::string(27, ' ') + dialogue::encoder_credit() + "\r\n \r\n" +
                        dialogue::dot_time_prompt() + prompt + pass + prompt + pass + prompt);
  EXPECT_BYTES(run.err.substr(0, run.err.find("\r\n")),
               "iolib: severe (24): end-of-file during read, unit -4, file CONIN$");
  EXPECT_EQ(run.exit_status, 24);
  const std::string file_pass = " SOS\r\n... --- ...  \r\n \r\n";
  EXPECT_BYTES(dir.read("kept.txt"), file_pass + file_pass);
}

}  // namespace
