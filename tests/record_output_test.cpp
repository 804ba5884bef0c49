// Record output: the bytes of every format, free-form records, the file
// connection and the failures of writes and connections.
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#endif

#include <cstring>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "record_io/testing.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"
#include "support/text.hpp"

namespace rio = dotra::record_io;
namespace formats = dotra::record_io::formats;
using dotra::testing::cp866;
using dotra::testing::FakeSystem;
using dotra::testing::ProcessEnded;
using dotra::testing::TempDir;
using dotra::testing::TempWorkingDir;

namespace {

// One row of the table: the statements run against a fresh FakeSystem, and everything they send to
// standard output must equal the expected text, line ends included.
struct OutputCase {
  const char* name;
  // Held as a function so that the statements run inside the test body, once the fake is in place,
  // and not while the table of cases is being built.
  std::function<void()> statements;
  std::string expected;  // what reaches standard output
};

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Test lists show a case by its name.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class RecordOutput : public ::testing::TestWithParam<OutputCase> {};

TEST_P(RecordOutput, WritesExactBytes) {
  // The statements take no system argument, so the fake has to exist before they run for their
  // output to land in fake.out.
  FakeSystem fake;
  GetParam().statements();
  EXPECT_BYTES(fake.out, GetParam().expected);
}

// The three lengths lie around the wrapping limit. A free-form record holds 80 characters, the
// leading blank included, so 79 fit in one record, 80 leave one for a second, and 200 split into
// 79 + 79 + 42. Being at namespace scope, the strings can be used by lambdas that capture nothing.
const std::string k79 = repeat('a', 79);
const std::string k80 = repeat('b', 80);
const std::string k200 = repeat('c', 200);

INSTANTIATE_TEST_SUITE_P(
    Writes, RecordOutput,
    ::testing::Values(
        OutputCase{.name = "OpenPromptThenTypedValueContinuesLine",
                   .statements =
                       [] {
                         // An open_text record ends without a line end, so the next record goes on
                         // in the same line. The free-form record still brings its own leading
                         // blank: "time: " followed by " 250" gives two blanks.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {"time: "});
                         rio::WRITE_FREE(rio::kDefaultOutput, "250");
                       },
                   .expected = "time:  250\r\n"},
        OutputCase{
            .name = "TextRecord",
            .statements = [] { rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::text, {"ab"}); },
            .expected = "ab\r\n"},
        OutputCase{.name = "EmptyFreeRecordIsOneBlank",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput); },
                   .expected = " \r\n"},
        OutputCase{.name = "TwoEmptyFreeRecords",
                   .statements =
                       [] {
                         // A record without values is still a record: it consists of the leading
                         // blank and the line end, and a second one repeats both.
                         rio::WRITE_FREE(rio::kDefaultOutput);
                         rio::WRITE_FREE(rio::kDefaultOutput);
                       },
                   .expected = " \r\n \r\n"},
        OutputCase{.name = "FreeFormText",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput, cp866("ОШИБКА")); },
                   .expected = cp866(" ОШИБКА\r\n")},
        OutputCase{.name = "FreeFormEmptyText",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput, ""); },
                   .expected = " \r\n"},
        OutputCase{.name = "MarksThenEmptyFreeRecord",
                   .statements =
                       [] {
                         // Open records join with nothing between them: "-", "." and ". " make
                         // "-.. ", and the empty free record then adds its blank and the line end.
                         // Hence the two blanks before "\r\n" in the expected text.
                         for (const char* m : {"-", ".", ". "}) {
                           rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {m});
                         }
                         rio::WRITE_FREE(rio::kDefaultOutput);
                       },
                   .expected = "-..  \r\n"},
        OutputCase{.name = "QuestionThenFreeAnswerHasTwoBlanks",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text,
                                              {"(r / e)?: "});
                         rio::WRITE_FREE(rio::kDefaultOutput, "r");
                       },
                   .expected = "(r / e)?:  r\r\n"},
        OutputCase{.name = "Free79IsOneRecordOf80",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput, k79); },
                   .expected = " " + k79 + "\r\n"},
        OutputCase{.name = "Free80IsTwoRecords",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput, k80); },
                   .expected = " " + k80.substr(0, 79) + "\r\n b\r\n"},
        OutputCase{.name = "Free200IsThreeRecords",
                   .statements = [] { rio::WRITE_FREE(rio::kDefaultOutput, k200); },
                   .expected = " " + k200.substr(0, 79) + "\r\n " + k200.substr(0, 79) + "\r\n " +
                               k200.substr(0, 42) + "\r\n"},
        OutputCase{.name = "Totals12",
                   .statements =
                       [] {
                         // The integer is set to the right in a field of five positions: 12
                         // becomes three blanks and two digits, which follow the blank that the
                         // text "n: " ends with.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 12});
                       },
                   .expected = "n:    12\r\n"},
        OutputCase{.name = "Totals3",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 3});
                       },
                   .expected = "n:     3\r\n"},
        OutputCase{.name = "Totals32767FillsField",
                   .statements =
                       [] {
                         // Five digits use the whole field, so the single blank in the output
                         // comes from the text and not from padding.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 32767});
                       },
                   .expected = "n: 32767\r\n"},
        OutputCase{
            .name = "SixDigitsAreAsterisks",
            .statements =
                [] {
                  // A number wider than the field is neither cut nor given more room: all five
                  // positions turn into asterisks, so the width of the line stays the same.
                  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 123456});
                },
            .expected = "n: *****\r\n"},
        OutputCase{.name = "NegativeInteger",
                   .statements =
                       [] {
                         // The sign takes one of the five positions and stands directly before the
                         // first digit, which leaves two blanks of padding for -42.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", -42});
                       },
                   .expected = "n:   -42\r\n"},
        OutputCase{
            .name = "NegativeTooWide",
            .statements =
                [] {
                  // Five digits and the sign need six positions, so this overflows although 10000
                  // without a sign would fit. With five positions, -9999 is the lowest value that
                  // can be shown.
                  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", -10000});
                },
            .expected = "n: *****\r\n"},
        OutputCase{.name = "ZeroIsOneDigit",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 0});
                       },
                   .expected = "n:     0\r\n"},
        OutputCase{
            .name = "CreditIndentedBy27",
            .statements =
                [] {
                  // The format supplies the indent of 27 blanks itself and puts the three texts
                  // side by side without separators.
                  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::credit, {"ab", "-", "cd"});
                },
            .expected = repeat(' ', 27) + "ab-cd\r\n"},
        OutputCase{.name = "TextThenBreakGivesEmptyLine",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::text_then_break,
                                              {"msg"});
                       },
                   .expected = "msg\r\n\r\n"},
        OutputCase{.name = "BreakThenTextEndsOpenLine",
                   .statements =
                       [] {
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {"SOS"});
                         // The format begins with a line end. Here that ends the line left open by
                         // "SOS", so no empty line appears between the two texts.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::break_then_text,
                                              {"saved"});
                       },
                   .expected = "SOS\r\nsaved\r\n"},
        OutputCase{.name = "BreakThenTextOnFreshLineGivesEmptyLine",
                   .statements =
                       [] {
                         // With no open line to end, the same leading line end produces an empty
                         // line before the text.
                         rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::break_then_text,
                                              {"saved"});
                       },
                   .expected = "\r\nsaved\r\n"}),
    [](const auto& p) { return std::string(p.param.name); });

// Checks how the output is divided into writes, which the comparison of whole output above cannot
// see. Three statements give six writes: one for the open text, two for the totals record (its
// text, then its line end), and one for each of the three free-form records, whose line end
// travels in the same write.
TEST(RecordOutputWrites, EveryRecordIsOneWriteAndNothingIsHeldBack) {
  FakeSystem fake;
  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::open_text, {"#"});
  ASSERT_EQ(fake.writes.size(), 1u);  // an open line goes out at once
  rio::WRITE_FORMATTED(rio::kDefaultOutput, formats::totals, {"n: ", 3});
  rio::WRITE_FREE(rio::kDefaultOutput, std::string(200, 'x'));
  const std::vector<std::string> expected = {"#",
                                             "n:     3",
                                             "\r\n",
                                             " " + std::string(79, 'x') + "\r\n",
                                             " " + std::string(79, 'x') + "\r\n",
                                             " " + std::string(42, 'x') + "\r\n"};
  // This has to stop the test on a mismatch, because the loop below indexes fake.writes by the
  // length of the expected list.
  ASSERT_EQ(fake.writes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(fake.writes[i].first, FakeSystem::kOut);
    EXPECT_EQ(fake.writes[i].second, expected[i]) << i;
  }
}

// Whether a line is open is remembered for each unit separately. The full record on the default
// output comes between "S" and "O", yet "O" continues the line on the error unit, and the record
// on the output is an ordinary one.
TEST(RecordOutputWrites, OpenLineOnOneUnitLeavesOtherUnitsAlone) {
  FakeSystem fake;
  rio::WRITE_FORMATTED(rio::kErrorUnit, formats::open_text, {"S"});
  rio::WRITE_FREE(rio::kDefaultOutput);
  rio::WRITE_FORMATTED(rio::kErrorUnit, formats::open_text, {"O"});
  EXPECT_BYTES(fake.err, "SO");
  EXPECT_BYTES(fake.out, " \r\n");
}

// A failure ends the process: the captured report and the status.
struct Ended {
  // These defaults are what run_until_end returns when the statements come back normally. No
  // failure expected in this file has status 0, so the caller's own checks fail as well.
  std::uint32_t status = 0;
  std::string err;
};

// The fake turns the end of the process into a ProcessEnded exception, which unwinds out of the
// statements and is caught here. The text returned is all that fake.err has gathered since the
// fake was made, so each expected failure needs a fake of its own.
Ended run_until_end(FakeSystem& fake, const std::function<void()>& statements) {
  try {
    statements();
  } catch (const ProcessEnded& end) {
    return {end.status, fake.err};
  }
  // ADD_FAILURE records the failure and goes on. FAIL or an ASSERT would not compile here, since
  // they return without a value.
  ADD_FAILURE() << "the process did not end";
  return {};
}

using dotra::platform::ErrorCode;

// The system's own message for an error of the class, as the back-end gives
// it for the error the fake makes up.
std::string message_of(ErrorCode code) {
  // Asking the real system for the text keeps the expected message right on each platform, with no
  // wording fixed in the tests.
  return dotra::platform::native_system().message(dotra::platform::error_of(code));
}

TEST(RecordOutputFailures, RefusedWriteReportsSystemMessageThen38) {
  FakeSystem fake;
  // Only writes to the output handle are refused. The report goes to the error stream, which still
  // takes it, so its text can be checked in full.
  fake.write_error = [](dotra::platform::Handle h, std::string_view) {
    return h == FakeSystem::kOut ? ErrorCode::no_space : ErrorCode::none;
  };
  const Ended end = run_until_end(fake, [] { rio::WRITE_FREE(rio::kDefaultOutput, "x"); });
  // The status is 0xC0000000 plus the number in the report: 38 is 0x26. The other failures in this
  // file follow the same rule, for example 29 as 0xC000001D and 43 as 0xC000002B.
  EXPECT_EQ(end.status, 0xC0000026u);
  EXPECT_EQ(dotra::testing::first_line(end.err), "iolib: " + message_of(ErrorCode::no_space));
  // The line ends on both sides make sure that the report is a complete line of its own, after the
  // line with the system's message.
  EXPECT_NE(end.err.find("\r\niolib: severe (38): error during write, unit -1, file CONOUT$\r\n"),
            std::string::npos);
}

TEST(RecordOutputFailures, RefusedWriteOnUnitZeroNamesUnitZero) {
  FakeSystem fake;
  fake.write_error = [](dotra::platform::Handle h, std::string_view) {
    return h == FakeSystem::kErr ? ErrorCode::broken_pipe : ErrorCode::none;
  };
  const Ended end = run_until_end(fake, [] { rio::WRITE_FREE(rio::kErrorUnit); });
  EXPECT_EQ(end.status, 0xC0000026u);
  // The report itself cannot be written to the closed stream: only its
  // attempts are seen, and the process still ends with the first status.
  ASSERT_GE(fake.writes.size(), 3u);
  // The fake lists refused writes too. Entry 0 is the free-form record that failed, so the message
  // and the report follow as entries 1 and 2.
  EXPECT_EQ(fake.writes[1].second, "iolib: " + message_of(ErrorCode::broken_pipe) + "\r\n");
  EXPECT_EQ(fake.writes[2].second,
            "iolib: severe (38): error during write, unit 0, file CONOUT$\r\n");
}

// Runs each test in a temporary working directory, so that plain names such as "f.txt" given to
// CONNECT_FILE and names passed to dir_ mean the same file.
class FileUnit : public ::testing::Test {
 protected:
  // Ten records of 9 bytes, 90 in all. That is longer than anything the tests write over it, so
  // old content that was not cut off would show after the new records.
  std::string ten_lines() const {
    std::string s;
    for (int i = 0; i < 10; ++i) s += " line " + std::to_string(i) + "\r\n";
    return s;
  }

  TempWorkingDir dir_;
};

// The old content goes with the first record written, not with the connection; the next test
// covers the other half of this rule.
TEST_F(FileUnit, FirstRecordCutsOffTheOldContent) {
  dir_.write("f.txt", ten_lines());
  {
    FakeSystem fake;
    rio::CONNECT_FILE(rio::kFileUnit, "f.txt");
    rio::WRITE_FREE(rio::kFileUnit, "new");
    EXPECT_BYTES(dir_.read("f.txt"), " new\r\n");  // in the file when the statement ends
    // The text is left open on purpose: the last check, made after the fake is gone, shows that
    // nothing adds a line end to it.
    rio::WRITE_FORMATTED(rio::kFileUnit, formats::open_text, {"- "});
  }
  EXPECT_BYTES(dir_.read("f.txt"), " new\r\n- ");
}

TEST_F(FileUnit, ConnectingWithoutWritingLeavesTheFileWhole) {
  dir_.write("f.txt", ten_lines());
  {
    FakeSystem fake;
    rio::CONNECT_FILE(rio::kFileUnit, "  f.txt  ");
    rio::CLOSE_ALL();
  }
  EXPECT_BYTES(dir_.read("f.txt"), ten_lines());
}

TEST_F(FileUnit, MissingFileIsCreated) {
  FakeSystem fake;
  rio::CONNECT_FILE(rio::kFileUnit, "new.txt");
  // The file is looked at only after a record has been written, so the test does not settle
  // whether connecting or writing creates it.
  rio::WRITE_FREE(rio::kFileUnit);
  EXPECT_BYTES(dir_.read("new.txt"), " \r\n");
}

// The unit must recognise its file under any name: the same name, a detour through a directory,
// the full path and a hard link. If one of them counted as a new connection, the next record would
// cut off those already written, as a first record does.
TEST_F(FileUnit, ConnectingAgainToTheSameFileKeepsPositionAndContent) {
  dir_.write("f.txt", ten_lines());
  // The directory has to exist, because POSIX systems look up "sub" before they follow "..".
  ASSERT_TRUE(std::filesystem::create_directory(dir_.file("sub")));
  FakeSystem fake;
  rio::CONNECT_FILE(rio::kFileUnit, "f.txt");
  rio::WRITE_FREE(rio::kFileUnit, "one");
  rio::CONNECT_FILE(rio::kFileUnit, "f.txt");
  rio::WRITE_FREE(rio::kFileUnit, "two");
  rio::CONNECT_FILE(rio::kFileUnit, "sub/../f.txt");
  rio::WRITE_FREE(rio::kFileUnit, "three");
  rio::CONNECT_FILE(rio::kFileUnit, dir_.file("f.txt"));
  rio::WRITE_FREE(rio::kFileUnit, "four");
  // Both names of a hard link are equally real paths to one file, so comparing paths, however
  // normalised, could not match them; the identity of the file itself has to be compared.
  std::filesystem::create_hard_link(dir_.file("f.txt"), dir_.file("hard.txt"));
  rio::CONNECT_FILE(rio::kFileUnit, "hard.txt");
  rio::WRITE_FREE(rio::kFileUnit, "five");
  EXPECT_BYTES(dir_.read("f.txt"), " one\r\n two\r\n three\r\n four\r\n five\r\n");
}

TEST_F(FileUnit, ConnectingToAnotherFileClosesTheFirst) {
  FakeSystem fake;
  rio::CONNECT_FILE(rio::kFileUnit, "a.txt");
  rio::WRITE_FREE(rio::kFileUnit, "a");
  rio::CONNECT_FILE(rio::kFileUnit, "b.txt");
  rio::WRITE_FREE(rio::kFileUnit, "b");
  EXPECT_BYTES(dir_.read("a.txt"), " a\r\n");
  EXPECT_BYTES(dir_.read("b.txt"), " b\r\n");
}

struct ConnectFailureCase {
  const char* name;
  // Called in the test body, when the temporary directory is already the current one. It sets up
  // whatever obstacle the case needs.
  std::function<std::string(const TempDir&)> prepare;  // returns the name to connect
  std::string report;                                  // followed by the full path of the name
  std::uint32_t status;
  // Whether the name has a full path at all; one that cannot be resolved is
  // shown as it was given.
  bool resolves = true;
};

// Windows cannot form the full path of a name longer than its path limit.
#ifdef _WIN32
constexpr bool kLongNamesResolve = false;
#else
constexpr bool kLongNamesResolve = true;
#endif

// Test lists show a case by its name.
void PrintTo(const ConnectFailureCase& c, std::ostream* os) { *os << c.name; }

// FileUnit is already a Test, so only the parameter interface is added. TestWithParam would bring
// in a second Test base and make its members ambiguous.
class ConnectFailure : public FileUnit, public ::testing::WithParamInterface<ConnectFailureCase> {};

TEST_P(ConnectFailure, ReportsItsNumberAndTheFullPath) {
  const std::string name = GetParam().prepare(dir_);
  FakeSystem fake;
  const Ended end = run_until_end(fake, [&] { rio::CONNECT_FILE(rio::kFileUnit, name); });
  // make_preferred gives the separators of the platform, so that "nodir/f.txt" is expected with
  // backslashes on Windows.
  const std::string shown =
      GetParam().resolves ? (std::filesystem::path(dir_.path()) / name).make_preferred().string()
                          : name;
  // The report is the first line here: these refusals come without a system message before it.
  EXPECT_EQ(dotra::testing::first_line(end.err), GetParam().report + shown);
  EXPECT_EQ(end.status, GetParam().status);
}

INSTANTIATE_TEST_SUITE_P(
    Connections, ConnectFailure,
    ::testing::Values(
        ConnectFailureCase{.name = "MissingDirectory",
                           .prepare = [](const TempDir&) { return "nodir/f.txt"; },
                           .report = "iolib: severe (29): file not found, unit 37, file ",
                           .status = 0xC000001Du},
        ConnectFailureCase{
            .name = "ADirectory",
            .prepare =
                [](const TempDir& d) {
                  std::filesystem::create_directory(d.file("d"));
                  return "d";
                },
            .report = "iolib: severe (9): permission to access file denied, unit 37, file ",
            .status = 0xC0000009u},
        ConnectFailureCase{
            .name = "NameTooLong",
            .prepare = [](const TempDir&) { return std::string(5000, 'n'); },
            .report = "iolib: severe (43): file name specification error, unit 37, file ",
            .status = 0xC000002Bu,
            .resolves = kLongNamesResolve},
        ConnectFailureCase{.name = "PathThroughAFile",
                           .prepare =
                               [](const TempDir& d) {
                                 // A regular file stands where the path needs a directory. This is
                                 // reported like a missing directory, with number 29.
                                 d.write("plain", "x");
                                 return "plain/f.txt";
                               },
                           .report = "iolib: severe (29): file not found, unit 37, file ",
                           .status = 0xC000001Du}),
    [](const auto& p) { return std::string(p.param.name); });

#ifndef _WIN32
// Refusals that come with no system message in the report.
TEST_F(FileUnit, UnixSocketIs42WithoutSystemMessage) {
  const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(s, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The relative name keeps the address short: sun_path is a small fixed array that the full path
  // of a temporary directory might not fit in.
  std::strcpy(address.sun_path, "sock");
  // Binding is what creates the socket's entry in the directory, which the unit then tries to
  // open.
  ASSERT_EQ(::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  FakeSystem fake;
  const Ended end = run_until_end(fake, [] { rio::CONNECT_FILE(rio::kFileUnit, "sock"); });
  ::close(s);
  EXPECT_EQ(end.status, 0xC000002Au);
  EXPECT_EQ(dotra::testing::first_line(end.err),
            "iolib: severe (42): no such device, unit 37, file " + dir_.file("sock"));
}

TEST_F(FileUnit, TooManyOpenFilesIs30WithTheReportLineFirst) {
  rio::set_call_stack_for_testing(false);  // the listing would open files of its own
  {
    // The same road once before the limit is lowered: the sanitizers' first
    // look at each type on it needs descriptors of its own.
    FakeSystem fake;
    run_until_end(fake, [] { rio::CONNECT_FILE(rio::kFileUnit, "nodir/f.txt"); });
  }
  // Made before the limit is lowered, so that only the connection itself runs short of
  // descriptors.
  FakeSystem fake;
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
  // All numbers below this one are in use, so a limit equal to it leaves no descriptor free. If 0
  // to 6 are open, dup returns 7, and a limit of 7 allows only 0 to 6.
  const int next = ::dup(0);  // the lowest free descriptor
  ASSERT_GE(next, 0);
  ::close(next);
  rlimit lowered = old;
  // Only the soft limit changes. The hard limit stays as it was, so an unprivileged process may
  // raise the soft one again afterwards.
  lowered.rlim_cur = static_cast<rlim_t>(next);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // run_until_end catches the end of the process, so control comes back and the old limit is
  // restored before any check. An ASSERT placed before that could return early and leave later
  // tests without descriptors.
  const Ended end = run_until_end(fake, [] { rio::CONNECT_FILE(rio::kFileUnit, "f.txt"); });
  ::setrlimit(RLIMIT_NOFILE, &old);
  // The setting outlives this test, so it is switched back on for the tests that run after it in
  // the same process.
  rio::set_call_stack_for_testing(true);
  EXPECT_EQ(end.status, 0xC000001Eu);
  EXPECT_EQ(dotra::testing::first_line(end.err),
            "iolib: severe (30): open failure, unit 37, file " + dir_.file("f.txt"));
}
#endif

}  // namespace
