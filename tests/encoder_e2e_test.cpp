// The Encoder end to end through pipes: console, dotra_out.txt, the first
// line of the report and the exit status, compared as whole byte strings.
#include <sys/stat.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

using dotra::testing::cp866;
using dotra::testing::first_line;
using dotra::testing::RunOptions;
using dotra::testing::TempDir;
namespace dialogue = dotra::testing::dialogue;

namespace {

// Runs the real Encoder with prepared standard input in a temporary directory and compares what it
// leaves behind, byte for byte, with text put together from small builders. start_up, text_prompt
// and console_pass make up the expected console, and file_pass the expected dotra_out.txt.
// run_encoder gathers the console, the file, the first report line and the exit status into one
// result. The parameterized cases share one body, while the separate tests cover the dot time, the
// life of the file and peak memory. Input normally just runs out, so 24, the end-of-file status,
// is the usual ending.
const std::string kCrLf = "\r\n";
// Not an empty line: it holds one blank before CR LF. The builders below also append it to a row
// of signs or marks to end that row.
const std::string kBlankLine = " \r\n";
const std::string kEndOfInput = "iolib: severe (24): end-of-file during read, unit -4, file CONIN$";

std::string start_up() {
  return std::string(27, ' ') + dialogue::encoder_credit() + kCrLf + kBlankLine +
         dialogue::dot_time_prompt();
}

std::string text_prompt() { return dialogue::text_prompt() + kCrLf; }

// Right-aligns the count in five columns: 3 gives four blanks and "3", and 32767 fills the field.
// The count must fit in five characters, because the padding length is an unsigned subtraction
// that would wrap.
std::string totals(int count) {
  std::string number = std::to_string(count);
  return dialogue::totals_caption() + std::string(5 - number.size(), ' ') + number + kCrLf;
}

// What the console shows for a pass on the normal path (after the prompt).
std::string console_pass(int count) {
  // A count of 0 leaves no signs, so the row shrinks to the blank line alone; the totals and the
  // file message still follow.
  return std::string(static_cast<std::size_t>(count), '#') + kBlankLine + totals(count) +
         dialogue::file_message() + kCrLf + kCrLf + kBlankLine;
}

// What a pass appends to the file: the echo, the marks record, a blank line.
std::string file_pass(const std::string& echo, const std::string& marks) {
  // The marks already end in a blank and kBlankLine adds another, so an SOS record has two blanks
  // before its CR LF. Empty marks add no record at all, which is why the case UsedLengthZero
  // spells out its three blank lines instead of calling this.
  std::string out = dialogue::free_records(echo);
  if (!marks.empty()) out += marks + kBlankLine;
  return out + kBlankLine;
}

const std::string kSosMarks = "... --- ... ";
const std::string kErrorText = dialogue::error_text();

struct EncoderResult {
  std::string out;
  std::string file;
  std::string report;  // the first line of standard error
  int status;
};

// The caller owns the directory, so it can put an old file there before the run and look at the
// directory afterwards.
EncoderResult run_encoder(const std::string& input, const TempDir& dir) {
  RunOptions options;
  options.input = input;
  options.directory = dir.path();
  const auto r = dotra::testing::run_program(dotra::testing::encoder_path(), options);
  return {r.out, dir.read("dotra_out.txt"), first_line(r.err), r.exit_status};
}

// The cases name their members in designated initializers, which C++ requires to follow this order
// of declaration.
struct EncoderCase {
  const char* name;
  std::string input;    // after the dot time line "0"
  std::string console;  // after start-up
  std::string file;
};

// Test lists show a case by its name.
void PrintTo(const EncoderCase& c, std::ostream* os) { *os << c.name; }

class EncoderRun : public ::testing::TestWithParam<EncoderCase> {};

// The leading "0" line answers the dot time prompt. The input then runs out at a text read, so
// each expected console ends with one more text prompt than there were passes.
TEST_P(EncoderRun, ConsoleFileAndEnd) {
  TempDir dir;
  const EncoderResult run = run_encoder("0\n" + GetParam().input, dir);
  EXPECT_BYTES(run.out, start_up() + GetParam().console);
  EXPECT_BYTES(run.file, GetParam().file);
  EXPECT_BYTES(run.report, kEndOfInput);
  EXPECT_EQ(run.status, 24);
}

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// The exact error text gives one blank line on the console and seven dots in the file. In capitals
// (8 characters), with an added x (9) or cut short (6) it takes the normal path. Characters
// without a code are counted and marked "*", so 'a,b' counts 3. Trailing blanks are not counted: '
// e ' gives 2. A lone comma is a null value that keeps the previous text, so SOS is keyed twice; a
// slash at the first read leaves the text as 32767 NULs.
INSTANTIATE_TEST_SUITE_P(
    Encoder, EncoderRun,
    ::testing::Values(
        EncoderCase{.name = "Sos",
                    .input = "SOS\n",
                    .console = text_prompt() + console_pass(3) + text_prompt(),
                    .file = file_pass("SOS", kSosMarks)},
        EncoderCase{.name = "ErrorText",
                    .input = kErrorText + "\n",
                    .console = text_prompt() + kBlankLine + text_prompt(),
                    .file = file_pass(kErrorText, "....... ")},
        EncoderCase{
            .name = "TwoPassesAppend",
            .input = "sos\n" + kErrorText + "\n",
            .console = text_prompt() + console_pass(3) + text_prompt() + kBlankLine + text_prompt(),
            .file = file_pass("sos", kSosMarks) + file_pass(kErrorText, "....... ")},
        EncoderCase{.name = "UsedLengthZero",
                    .input = "''\n",
                    .console = text_prompt() + console_pass(0) + text_prompt(),
                    .file = kBlankLine + kBlankLine + kBlankLine},
        EncoderCase{.name = "ErrorTextInCapitals",
                    .input = cp866("*ОШИБКА*") + "\n",
                    .console = text_prompt() + console_pass(8) + text_prompt(),
                    .file = file_pass(cp866("*ОШИБКА*"), "* --- ---- .. -... -.- .- * ")},
        EncoderCase{.name = "ErrorTextAndMore",
                    .input = kErrorText + "x\n",
                    .console = text_prompt() + console_pass(9) + text_prompt(),
                    .file = file_pass(kErrorText + "x", "* --- ---- .. -... -.- .- * -..- ")},
        EncoderCase{.name = "ErrorTextShort",
                    .input = cp866("*ошибк") + "\n",
                    .console = text_prompt() + console_pass(6) + text_prompt(),
                    .file = file_pass(cp866("*ошибк"), "* --- ---- .. -... -.- ")},
        EncoderCase{.name = "CountIncludesUnlisted",
                    .input = "'a,b'\n",
                    .console = text_prompt() + console_pass(3) + text_prompt(),
                    .file = file_pass("a,b", ".- * -... ")},
        EncoderCase{.name = "BlanksInsideQuotedText",
                    .input = "' e '\n",
                    .console = text_prompt() + console_pass(2) + text_prompt(),
                    .file = file_pass(" e", "* . ")},
        EncoderCase{.name = "NullLaterReadRepeatsText",
                    .input = "SOS\n,\n",
                    .console = text_prompt() + console_pass(3) + text_prompt() + console_pass(3) +
                               text_prompt(),
                    .file = file_pass("SOS", kSosMarks) + file_pass("SOS", kSosMarks)},
        EncoderCase{.name = "SlashFirstReadKeysNuls",
                    .input = "/\n",
                    .console = text_prompt() + console_pass(32767) + text_prompt(),
                    .file = file_pass(std::string(32767, '\0'), repeat("* ", 32767))},
        EncoderCase{.name = "LongTextEchoedOverRecords",
                    .input = std::string(200, 'e') + "\n",
                    .console = text_prompt() + console_pass(200) + text_prompt(),
                    .file = file_pass(std::string(200, 'e'), repeat(". ", 200))}),
    [](const auto& p) { return std::string(p.param.name); });

// The empty line and the line of blanks are both passed over before 7 is taken as the dot time. E
// and T then make two passes with only the text prompt between them.
TEST(EncoderDotTime, IsAskedOnceAndAnEmptyLineIsSkipped) {
  TempDir dir;
  const EncoderResult run = run_encoder("\n  \n7\nE\nT\n", dir);
  EXPECT_BYTES(run.out, start_up() + text_prompt() + console_pass(1) + text_prompt() +
                            console_pass(1) + text_prompt());
  EXPECT_BYTES(run.file, file_pass("E", ". ") + file_pass("T", "- "));
}

TEST(EncoderFile, RunThatEndsBeforeItsFirstTextLeavesTheOldFile) {
  TempDir dir;
  dir.write("dotra_out.txt", "old\r\nlines\r\n");
  const EncoderResult run = run_encoder("0\n", dir);
  EXPECT_BYTES(run.out, start_up() + text_prompt());
  EXPECT_BYTES(run.file, "old\r\nlines\r\n");
  EXPECT_EQ(run.status, 24);
}

TEST(EncoderFile, IsNotCreatedBeforeItsFirstText) {
  TempDir dir;
  const EncoderResult run = run_encoder("0\n", dir);
  EXPECT_EQ(run.status, 24);
  EXPECT_FALSE(std::filesystem::exists(dir.file("dotra_out.txt")));
}

// The old content is 50 lines of 32 bytes, 1600 in all and far longer than the new, so a file
// overwritten without being cut would still show its old tail.
TEST(EncoderFile, RunThatReadsATextReplacesTheOldFile) {
  TempDir dir;
  std::string old;
  for (int i = 0; i < 50; ++i) old += " an old line of an earlier run\r\n";
  dir.write("dotra_out.txt", old);
  const EncoderResult run = run_encoder("0\nE\n", dir);
  EXPECT_BYTES(run.file, file_pass("E", ". "));
}

TEST(EncoderFile, ReadOnlyFileIs47AtTheFirstWrite) {
  TempDir dir;
  dir.write("dotra_out.txt", "keep\r\n");
  ASSERT_EQ(chmod(dir.file("dotra_out.txt").c_str(), 0444), 0);
  // Lets the other user id into the directory, so that the refusal comes from the file's own mode
  // and not from the path to it.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  RunOptions options;
  options.input = "0\nSOS\n";
  options.directory = dir.path();
  options.user = 65534;  // root may write any file: run as nobody
  const auto r = dotra::testing::run_program(dotra::testing::encoder_path(), options);
  EXPECT_BYTES(first_line(r.err), "iolib: severe (47): write to READONLY file, unit 37, file " +
                                      dotra::testing::program_file_name(dir.file("dotra_out.txt")));
  EXPECT_EQ(r.exit_status, 47);
  EXPECT_BYTES(dir.read("dotra_out.txt"), "keep\r\n");
  // No signs or totals follow the prompt, because the first write to the file comes before them.
  EXPECT_BYTES(r.out, start_up() + text_prompt());
}

}  // namespace

namespace {

// Peak memory of a run whose second text line is a quoted value followed by
// tail_bytes more bytes on the same line.
long peak_memory_kib(std::size_t tail_bytes) {
  TempDir dir;
  // The shell gets the Encoder's path as $0 and the launcher as $1; an empty launcher expands to
  // nothing rather than to an empty command word. The Encoder reads 0, then 'E', a blank and
  // tail_bytes letters z.
  RunOptions options;
  // The long line is made by the shell, so that no process but the Encoder
  // ever holds much memory; the peak reported covers the whole pipeline.
  options.arguments = {"-c",
                       "{ printf \"0\\n'E' \"; head -c " + std::to_string(tail_bytes) +
                           " /dev/zero | tr '\\0' z; printf '\\n'; } | ${1:+\"$1\"} \"$0\"",
                       dotra::testing::encoder_path(), dotra::testing::program_launcher()};
  options.directory = dir.path();
  const auto r = dotra::testing::run_program("/bin/sh", options);
  // A pipeline returns the status of its last command, here the Encoder's. This check and the next
  // show that E was really read and keyed; without them a low peak could come from a run that
  // failed early.
  EXPECT_EQ(r.exit_status, 24);
  EXPECT_BYTES(dir.read("dotra_out.txt"), file_pass("E", ". "));
  return r.max_rss_kib;
}

TEST(EncoderMemory, A512MiBLineIsSkippedWithTheMemoryOfAShortOne) {
  const long short_line = peak_memory_kib(10);
  const long long_line = peak_memory_kib(std::size_t{512} << 20);
  // The short run measures the fixed cost of the shell and the program. Holding the long line
  // would add about 524288 KiB, so a margin of 1024 KiB allows for noise and still catches it.
  EXPECT_LT(long_line, short_line + 1024) << "short " << short_line << " KiB, long " << long_line;
}

}  // namespace
