// The ends of a run, end to end: failure reports with their call-stack
// listing, the console control events, the exit status and the files that
// a run leaves behind.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace fs = std::filesystem;
namespace dialogue = dotra::testing::dialogue;
using dotra::testing::lines_of;
using dotra::testing::run_program;
using dotra::testing::RunOptions;
using dotra::testing::RunResult;
using dotra::testing::TempDir;
using dotra::testing::windows_programs;
using dotra::testing::words_of;

namespace {

const std::string kCrLf = "\r\n";
const std::string kTextPrompt = dialogue::text_prompt() + kCrLf;
// dotra_out.txt after one pass of the text E (one dot): the echo, the mark
// ended by the first empty record, the second empty record.
const std::string kPassOfE = " E\r\n.  \r\n \r\n";

// The Decoder's console output before its first question, the question,
// which it leaves open on unit 0 and in its transcript, and its code prompt.
const std::string kDecoderStart = " \r\n";
const std::string kLayoutQuestion = dialogue::layout_question();
const std::string kCodePrompt = dialogue::code_prompt() + kCrLf;

std::string full_path_of(const TempDir& dir) { return fs::canonical(dir.path()).string(); }

// The system's message for a refusal: the Windows programs have Wine's.
std::string message(const std::string& linux_text, const std::string& windows_text) {
  return "iolib: " + (windows_programs() ? windows_text : linux_text);
}

// How the listing names an image, a routine and a source file (by its path
// in the source tree). DbgHelp, of the Windows programs, gives routines
// without their parameters and paths with backslashes, rooted (the PDB
// holds no relative path; Wine shows its root as a drive).
std::string listed_image(const std::string& program) {
  return windows_programs() ? program + ".exe" : program;
}
std::string listed_routine(const std::string& routine) {
  return windows_programs() && routine.ends_with("()") ? routine.substr(0, routine.size() - 2)
                                                       : routine;
}
bool is_listed_source(const std::string& shown, std::string path) {
  if (!windows_programs()) return shown == path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return shown.ends_with("\\" + path);
}

// When the tests run as root, the program runs as nobody (a read-only file
// is read-only to it), and the directory is handed to that user.
std::optional<unsigned> unprivileged_user(const TempDir& dir) {
  if (geteuid() != 0) return std::nullopt;
  constexpr unsigned kNobody = 65534;
  EXPECT_EQ(chown(dir.path().c_str(), kNobody, kNobody), 0);
  return kNobody;
}

// Waits until the child has entered its working directory (it does so
// before it starts the program).
void wait_for_directory(int pid, const std::string& directory) {
  const std::string link = "/proc/" + std::to_string(pid) + "/cwd";
  for (int i = 0; i < 10000; ++i) {
    std::error_code error;
    if (fs::read_symlink(link, error) == directory) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ADD_FAILURE() << "the child never entered " << directory;
}

struct FailureRun {
  const char* name;
  std::string input;
  // Prepares the directory and the options before the run.
  std::function<void(const TempDir&, RunOptions&)> prepare;
  std::string system_message;  // the line before the report; "" for none
  std::string report;          // "%s" stands for the directory's full path
  int status;
  std::string out_ends_with;  // the console line left as it was
  std::function<void(const TempDir&)> check_files;
  bool decoder = false;         // a run of the Decoder, else of the Encoder
  std::string err_before = {};  // the console's unit 0 lines before the report
  std::string under_wine = {};  // why the Windows programs skip it; "" to run
};

void PrintTo(const FailureRun& c, std::ostream* os) { *os << c.name; }

void leaves_no_file(const TempDir& dir) {
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("dotra_out.txt"))));
}

std::function<void(const TempDir&)> leaves_file(std::string content) {
  return [content](const TempDir& dir) { EXPECT_BYTES(dir.read("dotra_out.txt"), content); };
}

void no_preparation(const TempDir&, RunOptions&) {}

constexpr const char* kNoFileSizeLimitUnderWine =
    "the file-size limit would hold for the Wine server and its helpers as well";

class RunFailure : public ::testing::TestWithParam<FailureRun> {};

TEST_P(RunFailure, ReportsListsTheStackAndEnds) {
  const FailureRun& run = GetParam();
  if (windows_programs() && !run.under_wine.empty()) GTEST_SKIP() << run.under_wine;
  TempDir dir;
  RunOptions options;
  options.input = run.input;
  options.directory = dir.path();
  run.prepare(dir, options);
  const RunResult result = run_program(
      run.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
  ASSERT_FALSE(result.timed_out);

  std::string report = run.report;
  if (const auto at = report.find("%s"); at != std::string::npos) {
    report = report.substr(0, at) +
             dotra::testing::program_file_name(full_path_of(dir) + report.substr(at + 2));
  }
  // Nothing ends a line that the dialogue left open before the report.
  ASSERT_TRUE(result.err.starts_with(run.err_before)) << result.err;
  const std::vector<std::string> lines = lines_of(result.err.substr(run.err_before.size()));
  std::size_t next = 0;
  if (!run.system_message.empty()) {
    ASSERT_GT(lines.size(), next);
    EXPECT_BYTES(lines[next++], run.system_message);
  }
  ASSERT_GT(lines.size(), next + 1) << result.err;
  EXPECT_BYTES(lines[next++], report);
  EXPECT_EQ(words_of(lines[next++]),
            (std::vector<std::string>{"Image", "PC", "Routine", "Line", "Source"}));
  // The listing names the program's main routine with its line and source
  // (its path in the source tree), and main below it.
  const std::string image = listed_image(run.decoder ? "dotra_in" : "dotra_out");
  auto names = [&image](const std::string& line, const std::string& routine,
                        const std::string& source) {
    const std::vector<std::string> words = words_of(line);
    return words.size() == 5 && words[0] == image && words[2] == routine &&
           words[3].find_first_not_of("0123456789") == std::string::npos &&
           is_listed_source(words[4], source);
  };
  const std::string main_routine =
      listed_routine(run.decoder ? "dotra::decoder::DOTRA_IN()" : "dotra::encoder::DOTRA()");
  const std::string main_source = run.decoder ? "decoder/dotra_in.cpp" : "encoder/dotra_out.cpp";
  const std::string main_file = run.decoder ? "decoder/main.cpp" : "encoder/main.cpp";
  bool saw_main_routine = false;
  bool saw_main = false;
  for (std::size_t i = next; i < lines.size(); ++i) {
    saw_main_routine = saw_main_routine || names(lines[i], main_routine, main_source);
    saw_main = saw_main || (saw_main_routine && names(lines[i], "main", main_file));
  }
  EXPECT_TRUE(saw_main_routine && saw_main) << result.err;
  EXPECT_TRUE(result.err.ends_with(kCrLf));

  EXPECT_EQ(result.exit_status, run.status);
  EXPECT_EQ(result.signal, 0);
  EXPECT_TRUE(result.out.ends_with(run.out_ends_with)) << result.out;
  run.check_files(dir);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, RunFailure,
    ::testing::Values(
        FailureRun{.name = "WordAsDotTime",
                   .input = "abc\n",
                   .prepare = no_preparation,
                   .system_message = "",
                   .report = "iolib: severe (59): list-directed I/O syntax error, unit -4, file "
                             "CONIN$",
                   .status = 59,
                   .out_ends_with = dialogue::dot_time_prompt(),
                   .check_files = leaves_no_file},
        FailureRun{.name = "DotTimeBeyond32Bits",
                   .input = "2147483648\n",
                   .prepare = no_preparation,
                   .system_message = "",
                   .report = "iolib: severe (64): input conversion error, unit -4, file CONIN$",
                   .status = 64,
                   .out_ends_with = dialogue::dot_time_prompt(),
                   .check_files = leaves_no_file},
        FailureRun{.name = "EndOfInputAtDotTime",
                   .input = "",
                   .prepare = no_preparation,
                   .system_message = "",
                   .report = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$",
                   .status = 24,
                   .out_ends_with = dialogue::dot_time_prompt(),
                   .check_files = leaves_no_file},
        FailureRun{.name = "CtrlZLineAtTextPrompt",
                   .input = "1\nE\n\x1A\r\n",
                   .prepare = no_preparation,
                   .system_message = "",
                   .report = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$",
                   .status = 24,
                   .out_ends_with = kTextPrompt,
                   .check_files = leaves_file(kPassOfE)},
        FailureRun{.name = "ReadOnlyFile",
                   .input = "1\nE\n",
                   .prepare =
                       [](const TempDir& dir, RunOptions& options) {
                         dir.write("dotra_out.txt", "old\r\n");
                         ASSERT_EQ(chmod(dir.file("dotra_out.txt").c_str(), 0444), 0);
                         options.user = unprivileged_user(dir);
                       },
                   .system_message = "",
                   .report = "iolib: severe (47): write to READONLY file, unit 37, file "
                             "%s/dotra_out.txt",
                   .status = 47,
                   .out_ends_with = kTextPrompt,
                   .check_files = leaves_file("old\r\n")},
        FailureRun{.name = "FullDisk",
                   .input = "1\nE\n",
                   .prepare =
                       [](const TempDir& dir, RunOptions&) {
                         fs::create_symlink("/dev/full", dir.file("dotra_out.txt"));
                       },
                   .system_message = message("No space left on device", "Disk full."),
                   .report = "iolib: severe (38): error during write, unit 37, file "
                             "%s/dotra_out.txt",
                   .status = 38,
                   .out_ends_with = kTextPrompt,
                   .check_files =
                       [](const TempDir& dir) {
                         EXPECT_EQ(fs::read_symlink(dir.file("dotra_out.txt")), "/dev/full");
                       }},
        // A size limit that falls inside a record: the file system takes the
        // first part of the write and refuses the rest. The file is set back
        // to where the record began, so it holds whole records only.
        FailureRun{
            .name = "FileSizeLimitInTheFirstRecord",
            .input = "0\nSOS\n",
            .prepare = [](const TempDir&, RunOptions& options) { options.file_size_limit = 3; },
            .system_message = message("File too large", "Disk full."),
            .report = "iolib: severe (38): error during write, unit 37, file "
                      "%s/dotra_out.txt",
            .status = 38,
            .out_ends_with = kTextPrompt,
            .check_files = leaves_file(""),
            .decoder = false,
            .err_before = "",
            .under_wine = kNoFileSizeLimitUnderWine},
        FailureRun{
            .name = "FileSizeLimitInTheRecordAfterTheMarks",
            .input = "0\nSOS\n",
            .prepare = [](const TempDir&, RunOptions& options) { options.file_size_limit = 19; },
            .system_message = message("File too large", "Disk full."),
            .report = "iolib: severe (38): error during write, unit 37, file "
                      "%s/dotra_out.txt",
            .status = 38,
            .out_ends_with = dialogue::file_message() + "\r\n\r\n \r\n",
            .check_files = leaves_file(" SOS\r\n... --- ... "),
            .decoder = false,
            .err_before = "",
            .under_wine = kNoFileSizeLimitUnderWine},
        FailureRun{
            .name = "DecoderFileSizeLimitInTheFirstRecord",
            .input = "e\n",
            .prepare = [](const TempDir&, RunOptions& options) { options.file_size_limit = 10; },
            .system_message = message("File too large", "Disk full."),
            .report = "iolib: severe (38): error during write, unit 37, file "
                      "%s/dotra_in.txt",
            .status = 38,
            .out_ends_with = kDecoderStart,
            .check_files = [](const TempDir& dir) { EXPECT_BYTES(dir.read("dotra_in.txt"), ""); },
            .decoder = true,
            .err_before = kLayoutQuestion,
            .under_wine = kNoFileSizeLimitUnderWine},
        FailureRun{
            .name = "DecoderFileSizeLimitInTheAnswer",
            .input = "e\n",
            .prepare = [](const TempDir&, RunOptions& options) { options.file_size_limit = 45; },
            .system_message = message("File too large", "Disk full."),
            .report = "iolib: severe (38): error during write, unit 37, file "
                      "%s/dotra_in.txt",
            .status = 38,
            .out_ends_with = kDecoderStart,
            .check_files =
                [](const TempDir& dir) { EXPECT_BYTES(dir.read("dotra_in.txt"), kLayoutQuestion); },
            .decoder = true,
            .err_before = kLayoutQuestion,
            .under_wine = kNoFileSizeLimitUnderWine},
        // A device as the file takes the records: nothing to cut, the run goes on.
        FailureRun{.name = "DeviceAsTheFile",
                   .input = "1\nE\n",
                   .prepare =
                       [](const TempDir& dir, RunOptions&) {
                         fs::create_symlink("/dev/null", dir.file("dotra_out.txt"));
                       },
                   .system_message = "",
                   .report = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$",
                   .status = 24,
                   .out_ends_with = kTextPrompt,
                   .check_files =
                       [](const TempDir& dir) {
                         EXPECT_EQ(fs::read_symlink(dir.file("dotra_out.txt")), "/dev/null");
                       }},
        // No file yet, in a directory that may not be written: the refusal is
        // access denied, even though the read-only try finds no file.
        FailureRun{.name = "UnwritableDirectory",
                   .input = "1\nE\n",
                   .prepare =
                       [](const TempDir& dir, RunOptions& options) {
                         options.user = unprivileged_user(dir);
                         ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
                       },
                   .system_message = "",
                   .report = "iolib: severe (9): permission to access file denied, unit 37, file "
                             "%s/dotra_out.txt",
                   .status = 9,
                   .out_ends_with = kTextPrompt,
                   .check_files = leaves_no_file},
        FailureRun{.name = "DecoderUnwritableDirectory",
                   .input = "e\n",
                   .prepare =
                       [](const TempDir& dir, RunOptions& options) {
                         options.user = unprivileged_user(dir);
                         ASSERT_EQ(chmod(dir.path().c_str(), 0555), 0);
                       },
                   .system_message = "",
                   .report = "iolib: severe (9): permission to access file denied, unit 37, file "
                             "%s/dotra_in.txt",
                   .status = 9,
                   .out_ends_with = " \r\n",
                   .check_files =
                       [](const TempDir& dir) {
                         EXPECT_FALSE(fs::exists(fs::symlink_status(dir.file("dotra_in.txt"))));
                       },
                   .decoder = true},
        FailureRun{
            .name = "ClosedStandardOutput",
            .input = "1\n",
            .prepare = [](const TempDir&, RunOptions& options) { options.close_stdout = true; },
            .system_message = message("Bad file descriptor", "Invalid handle."),
            .report = "iolib: severe (38): error during write, unit -1, file CONOUT$",
            .status = 38,
            .out_ends_with = "",
            .check_files = leaves_no_file},
        FailureRun{
            .name = "RemovedCurrentDirectory",
            .input = "1\nE\n",
            .prepare =
                [](const TempDir& dir, RunOptions& options) {
                  const std::string gone = full_path_of(dir) + "/gone";
                  fs::create_directory(gone);
                  options.directory = gone;
                  options.on_started = [gone](int pid) {
                    wait_for_directory(pid, gone);
                    fs::remove(gone);
                  };
                },
            .system_message = "",
            .report = "iolib: severe (29): file not found, unit 37, file dotra_out.txt",
            .status = 29,
            .out_ends_with = kTextPrompt,
            .check_files = [](const TempDir& dir) { EXPECT_FALSE(fs::exists(dir.file("gone"))); },
            .decoder = false,
            .err_before = "",
            .under_wine = "Windows keeps a current directory from being removed; Wine's "
                          "stand-in for a removed one is no Windows path"},
        FailureRun{
            .name = "DecoderEndOfInputAtLayoutQuestion",
            .input = "",
            .prepare = no_preparation,
            .system_message = "",
            .report = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$",
            .status = 24,
            .out_ends_with = kDecoderStart,
            .check_files =
                [](const TempDir& dir) { EXPECT_BYTES(dir.read("dotra_in.txt"), kLayoutQuestion); },
            .decoder = true,
            .err_before = kLayoutQuestion},
        FailureRun{
            .name = "DecoderFullDisk",
            .input = "",
            .prepare =
                [](const TempDir& dir, RunOptions&) {
                  fs::create_symlink("/dev/full", dir.file("dotra_in.txt"));
                },
            .system_message = message("No space left on device", "Disk full."),
            .report = "iolib: severe (38): error during write, unit 37, file "
                      "%s/dotra_in.txt",
            .status = 38,
            .out_ends_with = kDecoderStart,
            .check_files =
                [](const TempDir& dir) {
                  EXPECT_EQ(fs::read_symlink(dir.file("dotra_in.txt")), "/dev/full");
                },
            .decoder = true,
            .err_before = kLayoutQuestion}),
    [](const auto& p) { return std::string(p.param.name); });

// A file-size limit as `ulimit -f` sets it, with the signal of going past
// it at its default action, at every write of a run and a byte either side:
// the write that crosses the limit is taken back whole, and the run ends
// with failure 38 and the system's message, never by the signal with a torn
// record. A limit that the whole file fits in lets the run reach the end of
// its input.
struct SizeLimitRun {
  const char* name;
  bool decoder;
  std::string input;
  std::vector<std::string> writes;  // what the run writes to its file, one write each
};

void PrintTo(const SizeLimitRun& c, std::ostream* os) { *os << c.name; }

class FileSizeLimit : public ::testing::TestWithParam<SizeLimitRun> {};

TEST_P(FileSizeLimit, TakesBackTheWriteThatCrossesItAndReports38) {
  if (windows_programs()) GTEST_SKIP() << kNoFileSizeLimitUnderWine;
  const SizeLimitRun& run = GetParam();
  std::vector<std::size_t> ends = {0};
  for (const std::string& write : run.writes) ends.push_back(ends.back() + write.size());
  std::set<std::size_t> limits;
  for (const std::size_t end : ends) {
    for (const std::size_t limit : {end, end + 1, end == 0 ? 0 : end - 1}) limits.insert(limit);
  }
  const std::string file_name = run.decoder ? "dotra_in.txt" : "dotra_out.txt";
  for (const std::size_t limit : limits) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    TempDir dir;
    RunOptions options;
    options.input = run.input;
    options.directory = dir.path();
    options.file_size_limit = limit;
    options.file_size_signal_default = true;
    const RunResult result = run_program(
        run.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
    ASSERT_FALSE(result.timed_out);
    EXPECT_EQ(result.signal, 0);
    std::string kept;
    for (const std::string& write : run.writes) {
      if (kept.size() + write.size() > limit) break;
      kept += write;
    }
    EXPECT_BYTES(dir.read(file_name), kept);
    const std::string path = full_path_of(dir) + "/" + file_name;
    const bool fits = limit >= ends.back();
    EXPECT_EQ(result.exit_status, fits ? 24 : 38);
    const std::string report =
        fits ? "iolib: severe (24): end-of-file during read, unit -4, file CONIN$\r\nImage "
             : "iolib: File too large\r\niolib: severe (38): error during write, unit 37, file " +
                   path + "\r\nImage ";
    // Only the Decoder's dialogue on unit 0 comes before the report.
    const std::size_t at = result.err.find("iolib: ");
    ASSERT_NE(at, std::string::npos) << result.err;
    EXPECT_TRUE(at == 0 || run.decoder) << result.err;
    EXPECT_BYTES(result.err.substr(at, report.size()), report);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Runs, FileSizeLimit,
    ::testing::Values(
        SizeLimitRun{.name = "Encoder",
                     .decoder = false,
                     .input = "0\nSOS\nPARIS\n",
                     .writes = {" SOS\r\n", ".",  ".",     ". ",    "-",          "-",  "- ", ".",
                                ".",        ". ", " \r\n", " \r\n", " PARIS\r\n", ".",  "-",  "-",
                                ". ",       ".",  "- ",    ".",     "-",          ". ", ".",  ". ",
                                ".",        ".",  ". ",    " \r\n", " \r\n"}},
        SizeLimitRun{.name = "Decoder",
                     .decoder = true,
                     .input = "e\n...|---|...\n",
                     .writes = {kLayoutQuestion, " e\r\n", " \r\n", " \r\n", kCodePrompt,
                                " ...|---|...\r\n", "S", "O", "S", " \r\n", " \r\n", kCodePrompt}}),
    [](const auto& p) { return std::string(p.param.name); });

// A FIFO as the file: it takes the records as they come, with nothing to
// cut, and the reader at its other end gets each pass whole.
TEST(FileThatIsAFifo, TakesTheRecords) {
  if (windows_programs()) GTEST_SKIP() << "a FIFO of this system is no Windows file";
  TempDir dir;
  const std::string fifo = dir.file("dotra_out.txt");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading once the program opens it for writing; read until the
  // program ends and closes its end.
  auto reader = std::async(std::launch::async, [&fifo] {
    std::ifstream in(fifo, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  });
  RunOptions options;
  options.input = "1\nE\nE\n";
  options.directory = dir.path();
  const RunResult result = run_program(dotra::testing::encoder_path(), options);
  if (reader.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    // The program never opened it: let the reader's opening return.
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 24);
  EXPECT_BYTES(reader.get(), kPassOfE + kPassOfE);
}

// One run per output file: a second run in the same directory, while the
// first has its file, is refused the file (30, with the system's message),
// and the first run's file stays whole. Without it the two runs' records
// would mix in one file.
struct SecondRun {
  const char* name;
  bool decoder;
  std::string first_input;
  std::string file_name;
  std::string first_file;  // what the first run has written, and leaves
  std::string second_input;
  std::string second_out_ends;  // the second run's console before its report
};

void PrintTo(const SecondRun& c, std::ostream* os) { *os << c.name; }

class SecondRunOnTheFile : public ::testing::TestWithParam<SecondRun> {};

TEST_P(SecondRunOnTheFile, IsRefusedAndTheFirstKeepsItsFile) {
  const SecondRun& run = GetParam();
  const std::string program =
      run.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path();
  TempDir dir;
  RunOptions first;
  first.directory = dir.path();
  first.input = run.first_input;
  // Nothing sent by the interrupt: it holds the first run's input open.
  first.interrupt = RunOptions::Interrupt{{}, "never shown", 1};
  std::optional<RunResult> second;
  std::thread second_runner;
  // Once the first run has written its file, the second one runs in the
  // same directory; then the first one is ended.
  first.on_started = [&](int first_pid) {
    second_runner = std::thread([&, first_pid] {
      for (int i = 0; i < 20000 && dir.read(run.file_name) != run.first_file; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      RunOptions options;
      options.directory = dir.path();
      options.input = run.second_input;
      second = run_program(program, options);
      kill(first_pid, SIGINT);
    });
  };
  const RunResult result = run_program(program, first);
  second_runner.join();
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(
      result.err.ends_with("iolib: error (200): program aborting due to control-C event\r\n"))
      << result.err;
  EXPECT_BYTES(dir.read(run.file_name), run.first_file);

  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->exit_status, 30);
  EXPECT_TRUE(second->out.ends_with(run.second_out_ends)) << second->out;
  const std::vector<std::string> lines = lines_of(second->err);
  ASSERT_GE(lines.size(), 3u) << second->err;
  EXPECT_BYTES(lines[0], message("Resource temporarily unavailable", "Sharing violation."));
  EXPECT_BYTES(lines[1],
               "iolib: severe (30): open failure, unit 37, file " +
                   dotra::testing::program_file_name(full_path_of(dir) + "/" + run.file_name));
}

INSTANTIATE_TEST_SUITE_P(Runs, SecondRunOnTheFile,
                         ::testing::Values(SecondRun{.name = "Encoder",
                                                     .decoder = false,
                                                     .first_input = "0\nE\n",
                                                     .file_name = "dotra_out.txt",
                                                     .first_file = kPassOfE,
                                                     .second_input = "0\nT\n",
                                                     .second_out_ends = kTextPrompt},
                                           SecondRun{.name = "Decoder",
                                                     .decoder = true,
                                                     .first_input = "e\n",
                                                     .file_name = "dotra_in.txt",
                                                     .first_file = kLayoutQuestion +
                                                                   " e\r\n \r\n \r\n" + kCodePrompt,
                                                     .second_input = "e\n",
                                                     .second_out_ends = kDecoderStart}),
                         [](const auto& p) { return std::string(p.param.name); });

// A closed standard error stream: the run ends with its status, though the
// report cannot be written. The file opened later does not take the free
// stream number, so neither a report nor the Decoder's unit 0 lines (its
// first one fails) find their way into it.
struct ClosedStderrRun {
  const char* name;
  bool decoder;
  std::string input;
  int status;
  std::string file_name;
  std::string file;
};

void PrintTo(const ClosedStderrRun& c, std::ostream* os) { *os << c.name; }

class ClosedStderr : public ::testing::TestWithParam<ClosedStderrRun> {};

TEST_P(ClosedStderr, EndsWithTheStatusAndKeepsTheFileClean) {
  const ClosedStderrRun& run = GetParam();
  TempDir dir;
  RunOptions options;
  options.input = run.input;
  options.directory = dir.path();
  options.close_stderr = true;
  const RunResult result = run_program(
      run.decoder ? dotra::testing::decoder_path() : dotra::testing::encoder_path(), options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, run.status);
  EXPECT_BYTES(dir.read(run.file_name), run.file);
}

INSTANTIATE_TEST_SUITE_P(Runs, ClosedStderr,
                         ::testing::Values(ClosedStderrRun{.name = "Encoder",
                                                           .decoder = false,
                                                           .input = "1\nE\n",
                                                           .status = 24,
                                                           .file_name = "dotra_out.txt",
                                                           .file = kPassOfE},
                                           ClosedStderrRun{.name = "Decoder",
                                                           .decoder = true,
                                                           .input = "e\n",
                                                           .status = 38,
                                                           .file_name = "dotra_in.txt",
                                                           .file = ""}),
                         [](const auto& p) { return std::string(p.param.name); });

struct EventCase {
  const char* name;
  int signal;
  std::string report;  // "" for none
  int status;          // -1: ended by the signal itself
  bool under_wine;     // whether Wine turns the signal into the console event
};

// What standard error holds after the event, and the signal that ended the run.
std::string error_after(const EventCase& c) { return c.report.empty() ? "" : c.report + kCrLf; }
int signal_after(const EventCase& c) { return c.status < 0 ? c.signal : 0; }

// Wine hands SIGINT to the console control handler as control-C; it ends a
// program on SIGQUIT with status 0, and SIGHUP ends it as a signal.
constexpr const char* kNoWineEvent = "Wine ends the program on this signal without a console event";

void PrintTo(const EventCase& c, std::ostream* os) { *os << c.name; }

class ControlEvent : public ::testing::TestWithParam<EventCase> {};

const auto kEvents = ::testing::Values(
    EventCase{.name = "ControlC",
              .signal = SIGINT,
              .report = "iolib: error (200): program aborting due to control-C event",
              .status = 0,
              .under_wine = true},
    EventCase{.name = "ControlBreak",
              .signal = SIGQUIT,
              .report = "iolib: error (200): program aborting due to control-BREAK event",
              .status = 1,
              .under_wine = false},
    EventCase{.name = "WindowClose",
              .signal = SIGHUP,
              .report = "iolib: error (200): program aborting due to window-CLOSE event",
              .status = 2,
              .under_wine = false},
    // No console event: the end by the signal itself, files whole, no report.
    EventCase{
        .name = "Terminate", .signal = SIGTERM, .report = "", .status = -1, .under_wine = false});

TEST_P(ControlEvent, EndsTheEncoderWaitingForText) {
  if (windows_programs() && !GetParam().under_wine) GTEST_SKIP() << kNoWineEvent;
  TempDir dir;
  RunOptions options;
  options.input = "1\nE\n";
  options.directory = dir.path();
  options.interrupt = RunOptions::Interrupt{{GetParam().signal}, kTextPrompt, 2};
  const RunResult result = run_program(dotra::testing::encoder_path(), options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_BYTES(result.err, error_after(GetParam()));  // no system message, no listing
  EXPECT_EQ(result.exit_status, GetParam().status);
  EXPECT_EQ(result.signal, signal_after(GetParam()));
  EXPECT_TRUE(result.out.ends_with(kTextPrompt));
  EXPECT_BYTES(dir.read("dotra_out.txt"), kPassOfE);
}

// A signal that the Encoder was started with ignored stays ignored: of
// control-C and control-BREAK sent together only the second ends it.
TEST(ControlEventIgnoredAtStart, StaysIgnored) {
  if (windows_programs()) GTEST_SKIP() << "Wine takes SIGINT as control-C even when it was ignored";
  TempDir dir;
  RunOptions options;
  options.input = "1\nE\n";
  options.directory = dir.path();
  options.ignored_signals = {SIGINT};
  options.interrupt = RunOptions::Interrupt{{SIGINT, SIGQUIT}, kTextPrompt, 2};
  const RunResult result = run_program(dotra::testing::encoder_path(), options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_BYTES(result.err, "iolib: error (200): program aborting due to control-BREAK event\r\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST_P(ControlEvent, EndsTheDecoderWaitingForACodeLine) {
  if (windows_programs() && !GetParam().under_wine) GTEST_SKIP() << kNoWineEvent;
  const std::string& prompt = kCodePrompt;
  TempDir dir;
  RunOptions options;
  options.input = "e\n...|---|...\n";
  options.directory = dir.path();
  options.interrupt = RunOptions::Interrupt{.signals = {GetParam().signal},
                                            .after = prompt,
                                            .count = 2,
                                            .on_stderr = true,
                                            .when_reading = true};
  const RunResult result = run_program(dotra::testing::decoder_path(), options);
  ASSERT_FALSE(result.timed_out);
  // After the second code prompt on the console comes the report alone.
  EXPECT_TRUE(result.err.ends_with(prompt + error_after(GetParam()))) << result.err;
  EXPECT_EQ(result.exit_status, GetParam().status);
  EXPECT_EQ(result.signal, signal_after(GetParam()));
  EXPECT_BYTES(dir.read("dotra_in.txt"), kLayoutQuestion + " e\r\n \r\n \r\n" + prompt +
                                             " ...|---|...\r\nSOS \r\n \r\n" + prompt);
}

INSTANTIATE_TEST_SUITE_P(Events, ControlEvent, kEvents,
                         [](const auto& p) { return std::string(p.param.name); });

// The marks of a text, in the order keying writes them, and the lengths at
// which a whole mark ends.
struct Marks {
  std::string text;
  std::set<std::size_t> ends;
};

Marks marks_of_sos(int times) {
  Marks marks;
  for (int i = 0; i < times; ++i) {
    for (const char* code : {"...", "---", "..."}) {
      const std::string elements = code;
      for (std::size_t e = 0; e < elements.size(); ++e) {
        marks.text += elements[e];
        if (e + 1 == elements.size()) marks.text += ' ';
        marks.ends.insert(marks.text.size());
      }
    }
  }
  return marks;
}

TEST(ControlEventWhileKeying, LeavesWholeMarksWithoutLineEnd) {
  constexpr int kTimes = 100;
  std::string text;
  for (int i = 0; i < kTimes; ++i) text += "SOS";
  TempDir dir;
  RunOptions options;
  options.input = "1\n" + text + "\n";
  options.directory = dir.path();
  constexpr int kShown = 30;  // progress marks seen before the interrupt
  options.interrupt = RunOptions::Interrupt{{SIGINT}, "#", kShown};
  const RunResult result = run_program(dotra::testing::encoder_path(), options);
  ASSERT_FALSE(result.timed_out);
  EXPECT_BYTES(result.err, "iolib: error (200): program aborting due to control-C event\r\n");
  EXPECT_EQ(result.exit_status, 0);

  const std::string echo = dialogue::free_records(text);
  const std::string file = dir.read("dotra_out.txt");
  ASSERT_TRUE(file.starts_with(echo)) << file;
  const std::string keyed = file.substr(echo.size());
  const Marks all = marks_of_sos(kTimes);
  // Characters before the last progress mark seen are keyed whole, and the
  // interrupt came before the last one: the file ends in a whole mark.
  EXPECT_GE(keyed.size(), std::size_t{(kShown - 1) * 4});
  EXPECT_LT(keyed.size(), all.text.size());
  EXPECT_TRUE(all.text.starts_with(keyed)) << keyed;
  EXPECT_TRUE(all.ends.contains(keyed.size())) << keyed;
}

}  // namespace
