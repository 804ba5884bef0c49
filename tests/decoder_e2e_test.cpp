// The Decoder end to end through pipes: console streams, dotra_in.txt and
// exit status. Piped input ends every run with failure 24 at the read after
// the last line, so each run's standard error ends with that report.
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/dialogue.hpp"
#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

namespace dialogue = dotra::testing::dialogue;
using dotra::testing::cp866;
using dotra::testing::lines_of;
using dotra::testing::run_program;
using dotra::testing::RunOptions;
using dotra::testing::RunResult;
using dotra::testing::TempDir;

namespace {

// The 27 blanks are spelled out here and not taken from the dialogue helper, so a change in the
// margin before the credit line shows up as a byte difference.
const std::string kCredit = std::string(27, ' ') + dialogue::decoder_credit() + "\r\n";
const std::string kQuestion = dialogue::layout_question();
const std::string kError = dialogue::layout_error();
const std::string kPrompt = dialogue::code_prompt();
const std::string kSaved = dialogue::saved_message();
// Only the first line of the failure report, with its line end. Whatever the program writes after
// it on standard error is left out of the comparison in expect_run.
const std::string kEndOfInput =
    "iolib: severe (24): end-of-file during read, unit -4, file CONIN$\r\n";

// The records the transcript holds for a value read, each with its own line end. A short value
// takes one: "x" becomes a blank, "x" and CR LF. Longer ones are continued in further records of
// at most 80 columns.
std::string echo(const std::string& text) { return dialogue::free_records(text); }

// What a run should write, built step by step from the dialogue.
struct Dialogue {
  // Each run starts with the credit and a line of one blank on standard output. The credit is not
  // part of the transcript, so file starts empty, as err does.
  std::string out = kCredit + " \r\n";
  std::string err;
  std::string file;

  // One answer to the layout question, as read (without trailing blanks).
  Dialogue& answer(const std::string& used, bool accepted) {
    // The question has no line end. On the console whatever comes next continues its line, since
    // piped input is not echoed there; in the transcript the echo of the answer completes the
    // line.
    err += kQuestion;
    file += kQuestion + echo(used) + " \r\n \r\n";
    // The two outcomes use different streams. An accepted answer adds two blank lines to standard
    // output and nothing more to the others, while a refused one leaves standard output alone and
    // adds the error to standard error and the transcript.
    if (accepted) {
      out += " \r\n \r\n";
    } else {
      err += " " + kError + "\r\n \r\n";
      file += " " + kError + "\r\n \r\n";
    }
    return *this;
  }
  // One pass: the code line as read and the characters decoded from it.
  Dialogue& pass(const std::string& line, const std::string& decoded) {
    // Prompt and letters go to standard error and, with the echoed line between them, to the
    // transcript. The blank before the first CR LF closes the line of letters, so "SOS" ends up as
    // "SOS " and a line that decodes to nothing still leaves a line of one blank.
    err += kPrompt + "\r\n" + decoded + " \r\n \r\n";
    file += kPrompt + "\r\n" + echo(line) + decoded + " \r\n \r\n";
    // The saved message appears on standard output only. It must not be added to file, or every
    // expected transcript would be wrong.
    out += "\r\n" + kSaved + "\r\n";
    return *this;
  }
  // The prompt whose read meets the end of input.
  Dialogue& last_prompt() {
    // The program prompts before it reads, so a run that fails in the read still shows this prompt
    // in both places, with no echo, letters or saved message after it. Call this last.
    err += kPrompt + "\r\n";
    file += kPrompt + "\r\n";
    return *this;
  }
};

// The transcript is kept as a string beside the process result, so that tests can look at it after
// the run's directory has gone out of scope.
struct Outcome {
  RunResult result;
  std::string file;
};

// Runs the Decoder on the given input in a directory of its own, so no transcript of another run
// can be mistaken for this one's. The input has to contain the layout answer as well as the code
// lines.
Outcome decode(const std::string& input) {
  TempDir dir;
  RunOptions options;
  options.input = input;
  options.directory = dir.path();
  Outcome run{run_program(dotra::testing::decoder_path(), options), ""};
  // Read after run_program has returned and before dir is destroyed; the transcript is not
  // complete earlier and not within reach later.
  run.file = dir.read("dotra_in.txt");
  return run;
}

// The whole console output, the transcript and the end at the input's end.
void expect_run(const Outcome& run, const Dialogue& expected) {
  EXPECT_BYTES(run.result.out, expected.out);
  // Standard error is cut to the expected length, so the rest of the report is ignored. If the
  // program wrote less, substr returns what there is and the comparison fails.
  EXPECT_BYTES(run.result.err.substr(0, expected.err.size() + kEndOfInput.size()),
               expected.err + kEndOfInput);
  // The transcript is compared whole, unlike standard error: the failure report must not appear in
  // it.
  EXPECT_BYTES(run.file, expected.file);
  EXPECT_EQ(run.result.exit_status, 24);
}

struct WorkedExample {
  const char* name;
  const char* answer;
  std::string first;   // the characters of the first code line
  std::string second;  // and of the second
};

// GoogleTest finds this overload by the argument's type, so it has to stay in the namespace of the
// struct. Without it a failing case would be shown as a dump of bytes instead of its name.
void PrintTo(const WorkedExample& c, std::ostream* os) { *os << c.name; }

class WorkedExampleRun : public ::testing::TestWithParam<WorkedExample> {};

// «x», then the layout answer, then «...|---|...» and «-.-.|.-|-...-|-..».
TEST_P(WorkedExampleRun, GivesTheTranscriptLineByLine) {
  const WorkedExample& c = GetParam();
  // The "x" is refused first, so the transcript covers both outcomes of the question before the
  // two passes.
  const Outcome run = decode(std::string("x\n") + c.answer + "\n...|---|...\n-.-.|.-|-...-|-..\n");
  // The expected texts are written out here without the Dialogue builder, so a mistake in the
  // builder cannot hide the same mistake in the program.
  EXPECT_BYTES(run.result.out, kCredit + " \r\n" + " \r\n \r\n" + "\r\n" + kSaved + "\r\n" +
                                   "\r\n" + kSaved + "\r\n");
  EXPECT_BYTES(run.result.err.substr(0, run.result.err.find("iolib:")),
               kQuestion + " " + kError + "\r\n \r\n" + kQuestion + kPrompt + "\r\n" + c.first +
                   " \r\n \r\n" + kPrompt + "\r\n" + c.second + " \r\n \r\n" + kPrompt + "\r\n");
  // The 16 lines of the two passes, and the prompt of the read that ended
  // the run.
  const std::vector<std::string> lines = {kQuestion + " x",
                                          " ",
                                          " ",
                                          " " + kError,
                                          " ",
                                          kQuestion + " " + c.answer,
                                          " ",
                                          " ",
                                          kPrompt,
                                          " ...|---|...",
                                          c.first + " ",
                                          " ",
                                          kPrompt,
                                          " -.-.|.-|-...-|-..",
                                          c.second + " ",
                                          " ",
                                          kPrompt};
  std::string file;
  for (const std::string& line : lines) file += line + "\r\n";
  EXPECT_BYTES(run.file, file);
  // The widths of the transcript's lines, counted apart from the texts.
  std::vector<std::size_t> widths;
  for (const std::string& line : lines_of(run.file)) widths.push_back(line.size());
  // Each width includes the leading blank of an echo or the trailing blank after the letters. The
  // second pass, for instance, has 17 characters of code echoed in 18 columns, and "CA D" with its
  // blank in 5.
  EXPECT_EQ(widths,
            (std::vector<std::size_t>{45, 1, 1, 7, 1, 45, 1, 1, 78, 12, 4, 1, 78, 18, 5, 1, 78}));
  EXPECT_EQ(run.result.exit_status, 24);
}

// The code -...- stands for the blank between words in both layouts, which is why the four codes
// of the second line give "CA D" and not four letters.
INSTANTIATE_TEST_SUITE_P(
    Decoder, WorkedExampleRun,
    ::testing::Values(
        WorkedExample{.name = "Latin", .answer = "e", .first = "SOS", .second = "CA D"},
        WorkedExample{
            .name = "Russian", .answer = "r", .first = cp866("СОС"), .second = cp866("ЦА Д")}),
    [](const auto& test) { return std::string(test.param.name); });

struct LayoutCase {
  const char* name;
  std::string typed;                 // the lines answering the question
  // May differ from typed: blanks around a value, skipped empty lines and further values on the
  // line do not appear here.
  std::vector<std::string> answers;  // each answer as read; the last is accepted
  std::string decoded;               // what ".-" gives in the chosen layout
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

class LayoutAnswer : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutAnswer, IsAskedUntilAccepted) {
  const LayoutCase& c = GetParam();
  Dialogue expected;
  for (std::size_t i = 0; i < c.answers.size(); ++i) {
    // The flag is true for the last answer only, so each earlier one must bring the error and a
    // new question.
    expected.answer(c.answers[i], i + 1 == c.answers.size());
  }
  expect_run(decode(c.typed + ".-\n"), expected.pass(".-", c.decoded).last_prompt());
}

// Blank and quoted answers differ. An empty line is skipped without a new question, but '' is a
// value of no characters and is refused. Blanks after the letter inside quotes do no harm, while '
// e' keeps its leading blank and is refused. After "r e" the rest of the line is dropped,
// otherwise the "e" would be taken as the first code line.
INSTANTIATE_TEST_SUITE_P(
    Decoder, LayoutAnswer,
    ::testing::Values(
        LayoutCase{.name = "SmallE", .typed = "e\n", .answers = {"e"}, .decoded = "A"},
        LayoutCase{.name = "CapitalE", .typed = "E\n", .answers = {"E"}, .decoded = "A"},
        LayoutCase{.name = "SmallR", .typed = "r\n", .answers = {"r"}, .decoded = cp866("А")},
        LayoutCase{.name = "CapitalR", .typed = "R\n", .answers = {"R"}, .decoded = cp866("А")},
        LayoutCase{.name = "RejectedUntilValid",
                   .typed = "x\nru\nRussian\nR2\nee\nE\n",
                   .answers = {"x", "ru", "Russian", "R2", "ee", "E"},
                   .decoded = "A"},
        LayoutCase{.name = "BlanksAround", .typed = "   e   \n", .answers = {"e"}, .decoded = "A"},
        LayoutCase{.name = "TabBefore", .typed = "\tR\n", .answers = {"R"}, .decoded = cp866("А")},
        LayoutCase{.name = "FirstValueOfTheLine",
                   .typed = "r e\n",
                   .answers = {"r"},
                   .decoded = cp866("А")},
        LayoutCase{.name = "EmptyLinesSkipped",
                   .typed = "\n  \nr\n",
                   .answers = {"r"},
                   .decoded = cp866("А")},
        LayoutCase{.name = "QuotedWithTrailingBlank",
                   .typed = "'e  '\n",
                   .answers = {"e"},
                   .decoded = "A"},
        LayoutCase{.name = "QuotedWithLeadingBlank",
                   .typed = "' e'\ne\n",
                   .answers = {" e", "e"},
                   .decoded = "A"},
        LayoutCase{.name = "CyrillicLetter",
                   .typed = cp866("р\nr\n"),
                   .answers = {cp866("р"), "r"},
                   .decoded = cp866("А")},
        LayoutCase{
            .name = "EmptyQuotedValue", .typed = "''\ne\n", .answers = {"", "e"}, .decoded = "A"}),
    [](const auto& test) { return std::string(test.param.name); });

struct LineCase {
  const char* name;
  std::string typed;    // the code line as typed
  std::string read;     // the value read, echoed to the transcript
  std::string decoded;  // the characters printed for it
  // Kept last with a default, so that the designated initializers below can leave it out for the
  // Latin layout.
  const char* layout = "e";
};

void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class CodeLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(CodeLine, IsCutAtBarsAndDecoded) {
  const LineCase& c = GetParam();
  expect_run(decode(std::string(c.layout) + "\n" + c.typed + "\n"),
             Dialogue().answer(c.layout, true).pass(c.read, c.decoded).last_prompt());
}

// A bar ends the code before it, even an empty one, which prints an asterisk: "||" gives "**" and
// "|.-" gives "*A". Nothing after the final bar means no further code, so ".-|" gives only "A".
// Blanks inside quotes are dropped from a code: in ".- -|- . |" the codes are .-- and -., hence
// "WN". Outside quotes a blank, comma or slash ends the value itself.
INSTANTIATE_TEST_SUITE_P(
    Decoder, CodeLine,
    ::testing::Values(
        LineCase{.name = "Sos", .typed = "...|---|...", .read = "...|---|...", .decoded = "SOS"},
        LineCase{.name = "SosRussian",
                 .typed = "...|---|...",
                 .read = "...|---|...",
                 .decoded = cp866("СОС"),
                 .layout = "r"},
        LineCase{.name = "BlankBetweenWords",
                 .typed = ".-|-...-|-...",
                 .read = ".-|-...-|-...",
                 .decoded = "A B"},
        LineCase{.name = "BlankBetweenWordsRussian",
                 .typed = ".-|-...-|-...",
                 .read = ".-|-...-|-...",
                 .decoded = cp866("А Б"),
                 .layout = "R"},
        LineCase{.name = "LeadingBar", .typed = "|.-", .read = "|.-", .decoded = "*A"},
        LineCase{.name = "DoubleBar", .typed = ".-||-...", .read = ".-||-...", .decoded = "A*B"},
        LineCase{.name = "BarAlone", .typed = "|", .read = "|", .decoded = "*"},
        LineCase{.name = "TwoBars", .typed = "||", .read = "||", .decoded = "**"},
        LineCase{.name = "FinalBarAddsNoCode", .typed = ".-|", .read = ".-|", .decoded = "A"},
        LineCase{.name = "NoFinalBarNeeded", .typed = ".-", .read = ".-", .decoded = "A"},
        LineCase{.name = "EmptyUsedLength", .typed = "''", .read = "", .decoded = ""},
        LineCase{.name = "OnlyBlanksQuoted", .typed = "'   '", .read = "", .decoded = ""},
        LineCase{.name = "SixDotsSevenDots",
                 .typed = "......|.......",
                 .read = "......|.......",
                 .decoded = ".*"},
        LineCase{.name = "SignsAndDigits",
                 .typed = ".-.-.-|-..-.|..--..|--..--|.--.-.|.----|-----",
                 .read = ".-.-.-|-..-.|..--..|--..--|.--.-.|.----|-----",
                 .decoded = ",/?!@10"},
        LineCase{.name = "RussianOnlyLettersInLatinLayout",
                 .typed = "---.|----|..-..|..--|.-.-",
                 .read = "---.|----|..-..|..--|.-.-",
                 .decoded = cp866("ЧШЭЮЯ")},
        LineCase{.name = "PairsInLatinLayout",
                 .typed = ".--|...-|.---|--.-|-..-|-.--",
                 .read = ".--|...-|.---|--.-|-..-|-.--",
                 .decoded = "WVJQXY"},
        LineCase{.name = "PairsInRussianLayout",
                 .typed = ".--|...-|.---|--.-|-..-|-.--",
                 .read = ".--|...-|.---|--.-|-..-|-.--",
                 .decoded = cp866("ВЖЙЩЬЫ"),
                 .layout = "r"},
        LineCase{.name = "KeysThatArePrefixesOfOthers",
                 .typed = ".-.|.-..|-",
                 .read = ".-.|.-..|-",
                 .decoded = "RLT"},
        LineCase{.name = "ForeignCharacters",
                 .typed = ".x|a|.-.-.-.|~.-",
                 .read = ".x|a|.-.-.-.|~.-",
                 .decoded = "****"},
        LineCase{.name = "CutAtBlank", .typed = "... ---", .read = "...", .decoded = "S"},
        LineCase{.name = "CutAtComma", .typed = "...,---", .read = "...", .decoded = "S"},
        LineCase{.name = "CutAtSlash", .typed = ".../---", .read = "...", .decoded = "S"},
        LineCase{.name = "QuotedBlanksAddNothingToACode",
                 .typed = "'.- -|- . |  '",
                 .read = ".- -|- . |",
                 .decoded = "WN"},
        LineCase{
            .name = "QuotedBarsAndBlanks", .typed = "\"| .-\"", .read = "| .-", .decoded = "*A"}),
    [](const auto& test) { return std::string(test.param.name); });

std::string repeated(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

TEST(DecoderRun, LongLinesAreEchoedOverSeveralRecords) {
  // 26 pieces of three characters and two more make 80, which is 27 codes. Below, 512 pieces of
  // four and one more make 2049, the longest line the program takes, and 513 codes.
  const std::string line80 = repeated(".-|", 26) + ".-";     // 80 characters
  const std::string line2049 = repeated("-.-|", 512) + "-";  // 2049 characters
  const Outcome run = decode("e\n" + line80 + "\n" + line2049 + "\n");
  expect_run(run, Dialogue()
                      .answer("e", true)
                      .pass(line80, std::string(27, 'A'))
                      .pass(line2049, std::string(512, 'K') + "T")
                      .last_prompt());
  // The 80 characters as a record of 80 columns and one of 2.
  EXPECT_NE(run.file.find("\r\n " + line80.substr(0, 79) + "\r\n -\r\n"), std::string::npos);
}

TEST(DecoderRun, ALineOfMoreThan2049CharactersEndsTheRun) {
  // One character over the limit. The read itself fails, so the line is neither echoed nor decoded
  // in part, and the expected dialogue stops at the prompt.
  const Outcome run = decode("e\n" + std::string(2050, '.') + "\n");
  Dialogue expected;
  expected.answer("e", true).last_prompt();
  EXPECT_BYTES(run.result.out, expected.out);
  EXPECT_BYTES(run.result.err.substr(0, run.result.err.find("iolib:")), expected.err);
  EXPECT_BYTES(dotra::testing::first_line(run.result.err.substr(expected.err.size())),
               "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$");
  EXPECT_BYTES(run.file, expected.file);
  EXPECT_EQ(run.result.exit_status, 59);
}

TEST(DecoderRun, EmptyLinesAtTheCodePromptAreSkipped) {
  expect_run(decode("e\n\n   \n...\n"),
             Dialogue().answer("e", true).pass("...", "S").last_prompt());
}

TEST(DecoderRun, ANullReadRepeatsThePreviousLine) {
  // The comma, "3*" and the slash each give the read no value, so the variable keeps "...|-" and a
  // full pass is made with it, echo included. The repeat count does not multiply the passes: "3*"
  // makes one, for four in all.
  expect_run(decode("e\n...|-\n,\n3*\n/\n"), Dialogue()
                                                 .answer("e", true)
                                                 .pass("...|-", "ST")
                                                 .pass("...|-", "ST")
                                                 .pass("...|-", "ST")
                                                 .pass("...|-", "ST")
                                                 .last_prompt());
}

// The content of a text variable of the program before any value has been read into it, as the
// next two tests show for the code line and the layout answer.
const std::string kNuls(32700, '\0');

TEST(DecoderRun, ANullFirstCodeLineIsItsNulCharacters) {
  // The line keeps its 32700 NUL characters: all of them are echoed, and
  // the marker and 32699 of them are one code that matches no key.
  const Outcome run = decode("r\n,\n");
  expect_run(run, Dialogue().answer("r", true).pass(kNuls, "*").last_prompt());
  // The echo in the transcript: 413 records of a blank and 79 NUL
  // characters, and one of a blank and the last 73.
  std::vector<std::size_t> echo_widths;
  for (const std::string& line : lines_of(run.file)) {
    // The search starts at 1 to step over the leading blank. The size check is needed because a
    // line of one blank has nothing after it, so the search would find no other character and
    // count it as an echo.
    if (line.size() > 1 && line.find_first_not_of('\0', 1) == std::string::npos) {
      echo_widths.push_back(line.size());
    }
  }
  std::vector<std::size_t> expected_widths(413, 80);
  // 413 records hold 32627 characters, which leaves 73, or 74 columns with the blank.
  expected_widths.push_back(1 + 32700 - 413 * 79);
  EXPECT_EQ(echo_widths, expected_widths);
}

TEST(DecoderRun, ANullFirstLayoutAnswerIsEchoedAndRejected) {
  // Only the first answer can meet the NUL characters, since a later null would keep the previous
  // answer. They are a refused value like any other: echoed in full, then the error and the
  // question again.
  expect_run(decode(",\nE\n-.-\n"),
             Dialogue().answer(kNuls, false).answer("E", true).pass("-.-", "K").last_prompt());
}

TEST(DecoderRun, AnEarlierTranscriptIsReplaced) {
  TempDir dir;
  // Longer than the new transcript, so that old bytes would remain at the end if the program wrote
  // over the file without emptying it. The file must exist before the start, so this test cannot
  // use decode.
  dir.write("dotra_in.txt", std::string(5000, 'z') + "\r\n");
  RunOptions options;
  options.input = "e\n.\n";
  options.directory = dir.path();
  const RunResult result = run_program(dotra::testing::decoder_path(), options);
  Dialogue expected;
  expected.answer("e", true).pass(".", "E").last_prompt();
  EXPECT_BYTES(dir.read("dotra_in.txt"), expected.file);
  EXPECT_EQ(result.exit_status, 24);
}

TEST(DecoderRun, AReadOnlyTranscriptEndsTheRunAtTheFirstWrite) {
  TempDir dir;
  dir.write("dotra_in.txt", "old\r\n");
  ASSERT_EQ(chmod(dir.file("dotra_in.txt").c_str(), 0444), 0);
  // The run below has another user id, which needs access to the directory as well as to the file.
  ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
  RunOptions options;
  options.input = "e\n.\n";
  options.directory = dir.path();
  options.user = 65534;  // root could write the file anyway
  const RunResult result = run_program(dotra::testing::decoder_path(), options);
  // Opening the read-only file does not fail; the run gets as far as the credit and the question,
  // and ends when the question is to be written to the transcript.
  EXPECT_BYTES(result.out, kCredit + " \r\n");
  // The question leaves its line open, so the report starts right after it, at the offset of the
  // question's length.
  EXPECT_BYTES(dotra::testing::first_line(result.err.substr(kQuestion.size())),
               "iolib: severe (47): write to READONLY file, unit 37, file " +
                   dotra::testing::program_file_name(dir.file("dotra_in.txt")));
  EXPECT_BYTES(result.err.substr(0, kQuestion.size()), kQuestion);
  EXPECT_BYTES(dir.read("dotra_in.txt"), "old\r\n");
  EXPECT_EQ(result.exit_status, 47);
}

}  // namespace
