// Free-form input: typed lines against the value or failure they give.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "record_io/record_io.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/text.hpp"

namespace rio = dotra::record_io;
using dotra::testing::cp866;
using dotra::testing::FakeSystem;
using dotra::testing::ProcessEnded;

namespace {

// Default length of the text variable. Of the values expected in the text cases only Limit2049 is
// longer, so it alone is cut to 40 characters; the rest are compared whole.
constexpr std::size_t kTextLength = 40;

// What one read left behind. After a success exactly one of the two optionals is set; after a
// failure both are empty, so a caller must look at the failure number before it compares a value.
struct Outcome {
  std::optional<std::int32_t> integer;  // the integer afterwards
  std::optional<std::string> text;      // the text afterwards, without trailing blanks
  int failure = 0;                      // the failure number, 0 for none
};

// Reads once into a fresh variable (0, or kTextLength NULs) from the input.
Outcome read_integer(const std::string& input, std::int32_t initial = 0) {
  // READ_FREE is not handed the fake, so the object must exist and hold its input before the call.
  // A new one per read means that no input is carried over from an earlier case.
  FakeSystem fake;
  fake.input = input;
  std::int32_t value = initial;
  try {
    rio::READ_FREE(value);
  } catch (const ProcessEnded& end) {
    // The two top bits of the status must be set, and the low 16 bits carry the failure number:
    // 0xC0000027 passes the check and gives 0x27, which is 39.
    EXPECT_EQ(end.status & 0xC0000000u, 0xC0000000u);
    return {std::nullopt, std::nullopt, static_cast<int>(end.status & 0xFFFFu)};
  }
  return {value, std::nullopt, 0};
}

// Reads one text into a variable as long as the initial content, with at most chunk bytes
// delivered per read of the input. The text comes back without its blank padding. After a failure
// only the number is returned, so failing cases say nothing about what the variable then holds.
Outcome read_text(const std::string& input, std::size_t chunk = 1 << 20,
                  const std::string& initial = std::string(kTextLength, '\0')) {
  FakeSystem fake;
  fake.input = input;
  fake.input_chunk = chunk;
  // The variable, followed by a guard that the read must leave alone.
  const std::string guard = "guard";
  // Variable and guard share one buffer, 40 + 5 bytes by default, so that a write past the
  // variable lands in the guard instead of outside the allocation.
  std::string buffer = initial + guard;
  try {
    // The span covers the variable alone; its size is how the read learns where to cut and how far
    // to pad.
    rio::READ_FREE(std::span<char>(buffer.data(), initial.size()));
  } catch (const ProcessEnded& end) {
    // A failing read must respect the guard as well, for instance when a quoted text runs over the
    // length limit.
    EXPECT_EQ(buffer.substr(initial.size()), guard);
    return {std::nullopt, std::nullopt, static_cast<int>(end.status & 0xFFFFu)};
  }
  EXPECT_EQ(buffer.substr(initial.size()), guard);  // nothing written past the variable
  std::string variable = buffer.substr(0, initial.size());
  // For an all-blank variable find_last_not_of gives npos, and npos + 1 wraps to 0, so everything
  // is erased and the text is empty. NULs are not blanks: an untouched variable keeps its 40 NULs
  // and stays distinct from an empty text that was really read.
  variable.erase(variable.find_last_not_of(' ') + 1);
  return {std::nullopt, variable, 0};
}

// The typed text is a C string, so it cannot contain a NUL; TextCase uses std::string for that
// reason.
struct IntegerCase {
  const char* typed;
  std::int32_t value;  // when failure is 0
  int failure;
};

// Test lists show what was typed, with control bytes escaped.
void PrintTo(const IntegerCase& c, std::ostream* os) {
  // A line feed shows as \xa and a TAB as \x9. The comparison needs the unsigned cast: where char
  // is signed, bytes from 0x80 up would be negative and count as control bytes. std::dec restores
  // the stream for whatever is printed next.
  for (const char* p = c.typed; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) < 0x20) {
      *os << "\\x" << std::hex << static_cast<int>(*p) << std::dec;
    } else {
      *os << *p;
    }
  }
}

class IntegerRead : public ::testing::TestWithParam<IntegerCase> {};

// The variable starts at 77, a value no case types, so a null value, which leaves 77, cannot be
// confused with a number that was read as 0, such as ".5".
TEST_P(IntegerRead, GivesValueOrFailure) {
  const Outcome got = read_integer(GetParam().typed, 77);
  EXPECT_EQ(got.failure, GetParam().failure) << GetParam().typed;
  if (GetParam().failure == 0) {
    // Comparing an optional with a plain number is false when the optional is empty, so an
    // unexpected failure is reported here too.
    EXPECT_EQ(got.integer, GetParam().value) << GetParam().typed;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DotTime, IntegerRead,
    ::testing::Values(
        IntegerCase{.typed = "250\n", .value = 250, .failure = 0},
        IntegerCase{.typed = "  250  ms\n", .value = 250, .failure = 0},
        IntegerCase{.typed = "250,300\n", .value = 250, .failure = 0},
        IntegerCase{.typed = "+250\n", .value = 250, .failure = 0},
        IntegerCase{.typed = "-250\n", .value = -250, .failure = 0},
        IntegerCase{.typed = "1.9\n", .value = 1, .failure = 0},
        IntegerCase{.typed = "t\n", .value = -1, .failure = 0},
        IntegerCase{.typed = ".False.\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "Tuesday\n", .value = -1, .failure = 0},
        IntegerCase{.typed = ",\n", .value = 77, .failure = 0},  // null value keeps the old content
        IntegerCase{.typed = "/\n", .value = 77, .failure = 0},
        IntegerCase{.typed = "\t\n\n   \n42\n", .value = 42, .failure = 0},
        IntegerCase{.typed = "3*7\n", .value = 7, .failure = 0},
        IntegerCase{.typed = "3*\n", .value = 77, .failure = 0},
        IntegerCase{.typed = "3*,5\n", .value = 77, .failure = 0},
        IntegerCase{.typed = "3*/\n", .value = 77, .failure = 0},
        IntegerCase{.typed = "3*\t7\n", .value = 77, .failure = 0},  // a TAB after "*": null
        IntegerCase{.typed = "2147483647\n", .value = 2147483647, .failure = 0},
        IntegerCase{.typed = "-2147483648\n", .value = -2147483647 - 1, .failure = 0},
        IntegerCase{.typed = "2147483648\n", .value = 0, .failure = 64},
        IntegerCase{.typed = "-2147483649\n", .value = 0, .failure = 64},
        IntegerCase{.typed = "99999999999999999999\n", .value = 0, .failure = 64},
        IntegerCase{.typed = "abc\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "12abc\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "+\n", .value = 0, .failure = 59},
        IntegerCase{.typed = ".\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "+-5\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "1.2.3\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "1e2e3\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "e5\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "5-3\n",
                    .value = 0,
                    .failure = 64},  // passes the syntax, refused by conversion
        IntegerCase{.typed = "2e\n", .value = 0, .failure = 64},
        IntegerCase{.typed = ".5\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "5.\n", .value = 5, .failure = 0},
        IntegerCase{.typed = "2e3\n", .value = 2000, .failure = 0},
        IntegerCase{.typed = "-7.9\n", .value = -7, .failure = 0},
        IntegerCase{.typed = "1.5D1\n", .value = 15, .failure = 0},
        IntegerCase{.typed = "25q-1\n", .value = 2, .failure = 0},
        IntegerCase{.typed = "-2147483648.7\n", .value = -2147483647 - 1, .failure = 0},
        IntegerCase{.typed = "3e9\n",
                    .value = 0,
                    .failure = 64},  // truncated value outside the 32-bit range
        IntegerCase{.typed = "1e400\n", .value = 0, .failure = 64},
        IntegerCase{.typed = "1000.0e305\n", .value = 0, .failure = 64},
        // too small for a double, so below one: truncated to 0
        IntegerCase{.typed = "1e-400\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "-2.5D-99999999999999999999\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "0.00001e-320\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "100e-326\n", .value = 0, .failure = 0},
        IntegerCase{.typed = "'5'\n", .value = 0, .failure = 59},  // a quoted value is no number
        IntegerCase{.typed = "(5)\n", .value = 0, .failure = 59},
        IntegerCase{
            .typed = "0*5\n", .value = 0, .failure = 59},  // a repeat count repeats at least once
        IntegerCase{.typed = "7)\n", .value = 7, .failure = 0},
        IntegerCase{.typed = "", .value = 0, .failure = 24},
        IntegerCase{.typed = "\n  \n", .value = 0, .failure = 24},
        IntegerCase{.typed = "\x1A\n", .value = 0, .failure = 24},
        IntegerCase{.typed = "\x1A\r\n5\n", .value = 0, .failure = 24},
        IntegerCase{.typed = "\x1A\x1A\n5\n", .value = 0, .failure = 59},
        IntegerCase{.typed = "250", .value = 250, .failure = 0},  // a last line without a line feed
        IntegerCase{.typed = "250\r\n", .value = 250, .failure = 0}));

// The name becomes part of the test name, so it must be unique in the list and consist of letters
// and digits.
struct TextCase {
  const char* name;
  std::string typed;
  std::optional<std::string> value;  // nullopt: the old content (all NULs) stays
  int failure;
};

// Test lists show a case by its name.
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.name; }

class TextRead : public ::testing::TestWithParam<TextCase> {};

TEST_P(TextRead, GivesValueOrFailure) {
  // Every case also with input arriving one byte per read.
  for (const std::size_t chunk : {std::size_t{1} << 20, std::size_t{1}}) {
    // With one byte per read, pairs such as CR LF or a doubled quote are split over two reads and
    // must still be recognised.
    const Outcome got = read_text(GetParam().typed, chunk);
    EXPECT_EQ(got.failure, GetParam().failure) << "chunk " << chunk;
    // This goes on to the next chunk size instead of returning, so failures are also checked with
    // single-byte input.
    if (GetParam().failure != 0) continue;
    // A null value expects 40 NULs, whereas the quoted empty text expects an empty string, because
    // there the variable was filled with blanks.
    const std::string expected = GetParam().value.value_or(std::string(kTextLength, '\0'));
    EXPECT_EQ(got.text, expected) << "chunk " << chunk;
  }
}

// The longest text accepted. One character more, 2050, gives 59, quoted or not, although the
// variable keeps only 40 characters either way.
const std::string k2049(2049, 'x');

// An unquoted text ends at a blank, comma, slash, TAB or NUL, and quotes inside it are ordinary
// characters. A quoted one may run over several records, whose line ends are not part of it. After
// a repeat count only a quoted text is accepted: "3*'ab'" gives ab, "3*ab" gives 59. CutAtNul
// passes its length, 6, because the constructor would otherwise stop at the NUL. CtrlZWithMore
// splits its literal because "a" is a hex digit and would extend the \x1A escape.
INSTANTIATE_TEST_SUITE_P(
    Text, TextRead,
    ::testing::Values(
        TextCase{.name = "Word",
                 .typed = cp866("ПРИВЕТ_МИР\n"),
                 .value = cp866("ПРИВЕТ_МИР"),
                 .failure = 0},
        TextCase{.name = "CutAtBlank", .typed = "SOS MIR\n", .value = "SOS", .failure = 0},
        TextCase{.name = "CutAtComma", .typed = "SOS,SOS\n", .value = "SOS", .failure = 0},
        TextCase{.name = "CutAtSlash", .typed = "ab/cd\n", .value = "ab", .failure = 0},
        TextCase{.name = "CutAtTab", .typed = "ab\tcd\n", .value = "ab", .failure = 0},
        TextCase{
            .name = "CutAtNul", .typed = std::string("ab\0cd\n", 6), .value = "ab", .failure = 0},
        TextCase{.name = "LeadingBlanks", .typed = "   r  \n", .value = "r", .failure = 0},
        TextCase{.name = "CodeLine", .typed = "-.-.|---|\n", .value = "-.-.|---|", .failure = 0},
        TextCase{
            .name = "QuotesInsideRun", .typed = "a'b\"c(1)\n", .value = "a'b\"c(1)", .failure = 0},
        TextCase{
            .name = "Quoted", .typed = "'HELLO WORLD'\n", .value = "HELLO WORLD", .failure = 0},
        TextCase{.name = "QuotedWithDelimiterDoubled",
                 .typed = "'it''s'\n",
                 .value = "it's",
                 .failure = 0},
        TextCase{.name = "DoubleQuoted",
                 .typed = "\"a, /b\"\"c\" rest\n",
                 .value = "a, /b\"c",
                 .failure = 0},
        TextCase{.name = "QuotedEmpty", .typed = "''\n", .value = "", .failure = 0},
        TextCase{
            .name = "QuotedOverTwoRecords", .typed = "'ab\ncd'\n", .value = "abcd", .failure = 0},
        TextCase{.name = "QuotedOverCrLfRecords",
                 .typed = "'ab\r\ncd'\r\n",
                 .value = "abcd",
                 .failure = 0},
        TextCase{
            .name = "QuotedUnclosedAtEnd", .typed = "'ab\n", .value = std::nullopt, .failure = 24},
        TextCase{.name = "QuotedCtrlZLine",
                 .typed = "'ab\n\x1A\n",
                 .value = std::nullopt,
                 .failure = 24},
        TextCase{.name = "NullValue", .typed = ",abc\n", .value = std::nullopt, .failure = 0},
        TextCase{.name = "Slash", .typed = "/abc\n", .value = std::nullopt, .failure = 0},
        TextCase{
            .name = "EmptyLinesSkipped", .typed = "\n\n  \t\nSOS\n", .value = "SOS", .failure = 0},
        TextCase{.name = "RepeatNull", .typed = "3*\n", .value = std::nullopt, .failure = 0},
        TextCase{.name = "RepeatNullBeforeComma",
                 .typed = "3*,x\n",
                 .value = std::nullopt,
                 .failure = 0},
        TextCase{.name = "RepeatSlash", .typed = "3*/x\n", .value = std::nullopt, .failure = 0},
        TextCase{.name = "RepeatQuoted", .typed = "3*'ab'\n", .value = "ab", .failure = 0},
        TextCase{.name = "RepeatUnquoted", .typed = "3*ab\n", .value = std::nullopt, .failure = 59},
        TextCase{.name = "BlankBeforeStar", .typed = "3 *ab\n", .value = "3", .failure = 0},
        TextCase{.name = "DigitsWithoutStar", .typed = "123abc\n", .value = "123abc", .failure = 0},
        TextCase{.name = "RepeatZero", .typed = "0*'ab'\n", .value = std::nullopt, .failure = 59},
        TextCase{.name = "CrDroppedBeforeLf", .typed = "SOS\r\n", .value = "SOS", .failure = 0},
        TextCase{.name = "CrKeptElsewhere", .typed = "S\rOS\n", .value = "S\rOS", .failure = 0},
        TextCase{.name = "LastLineWithoutLf", .typed = "SOS", .value = "SOS", .failure = 0},
        TextCase{.name = "Limit2049",
                 .typed = k2049 + "\n",
                 .value = k2049.substr(0, kTextLength),
                 .failure = 0},
        TextCase{.name = "Over2049", .typed = k2049 + "y\n", .value = std::nullopt, .failure = 59},
        TextCase{.name = "QuotedOver2049",
                 .typed = "'" + k2049 + "y'\n",
                 .value = std::nullopt,
                 .failure = 59},
        TextCase{.name = "EndOfInput", .typed = "", .value = std::nullopt, .failure = 24},
        TextCase{.name = "CtrlZ", .typed = "\x1A\n", .value = std::nullopt, .failure = 24},
        TextCase{.name = "CtrlZWithoutLf", .typed = "\x1A", .value = std::nullopt, .failure = 24},
        TextCase{.name = "CtrlZWithMore",
                 .typed = "\x1A"
                          "a\n",
                 .value = "\x1A"
                          "a",
                 .failure = 0}),
    [](const auto& p) { return std::string(p.param.name); });

// What follows a value on its record is dropped: " two" and " five" are not returned by the next
// read. The reads share one input and one variable, so their order matters.
TEST(ReadFree, EachReadStartsOnAFreshRecord) {
  FakeSystem fake;
  fake.input = "one two\n'three\nfour' five\n\nsix\n";
  std::string v(8, '\0');
  const auto read = [&] {
    rio::READ_FREE(std::span<char>(v.data(), v.size()));
    return v.substr(0, v.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(read(), "one");
  EXPECT_EQ(read(), "threefou");  // cut at the variable's length
  // Besides skipping the empty line, this shows the padding: without it the tail of "threefou"
  // would remain after "six".
  EXPECT_EQ(read(), "six");
  EXPECT_THROW(read(), ProcessEnded);
}

// The blank after the star makes the value null, so "x" is neither stored nor refused, unlike in
// "3*ab".
TEST(ReadFree, BlankAfterRepeatStarKeepsTheEarlierText) {
  FakeSystem fake;
  fake.input = "SOS\n3* x\n";
  std::string v(8, '\0');
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  rio::READ_FREE(std::span<char>(v.data(), v.size()));  // a null value, no failure
  // The text is compared untrimmed: the first read padded SOS with five blanks, and the second
  // left all eight bytes alone.
  EXPECT_EQ(v, "SOS     ");
  EXPECT_BYTES(fake.err, "");
}

TEST(ReadFree, FailuresNameTheConsoleInput) {
  FakeSystem fake;
  fake.input = "abc\n";
  std::int32_t value = 0;
  EXPECT_THROW(rio::READ_FREE(value), ProcessEnded);
  // Only the first line of the report is compared, up to its CR LF.
  EXPECT_BYTES(fake.err.substr(0, fake.err.find("\r\n")),
               "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$");
}

TEST(ReadFree, RefusedReadIs39WithoutSystemMessage) {
  FakeSystem fake;
  // The input stays empty, which by itself would give 24; getting 39 shows that a refused read is
  // not taken for the end of the input.
  fake.read_error = dotra::platform::ErrorCode::other;
  std::int32_t value = 0;
  try {
    rio::READ_FREE(value);
    // Reached only when the read returns normally. The try block is used instead of EXPECT_THROW
    // so that the status can be examined.
    ADD_FAILURE();
  } catch (const ProcessEnded& end) {
    // The whole status is compared here: 0x27 is 39.
    EXPECT_EQ(end.status, 0xC0000027u);
  }
  // The report has to be the very first line, so a system message written ahead of it would fail
  // this check.
  EXPECT_BYTES(fake.err.substr(0, fake.err.find("\r\n")),
               "iolib: severe (39): error during read, unit -4, file CONIN$");
}

// The value ends at its closing quote, so the 8388608 characters after it do not count against the
// text length limit. The second read must still get past all of them to the line feed before it
// finds "next".
TEST(ReadFree, LongLinesAreSkippedThroughTheFixedBuffer) {
  FakeSystem fake;
  // A quoted value followed by 8 MiB on its line, then the next value.
  fake.input = "'ab' " + std::string(8 << 20, 'z') + "\nnext\n";
  // At most 100000 bytes per read, so passing the long line takes at least 84 reads.
  fake.input_chunk = 100000;
  std::string v(8, '\0');
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  EXPECT_EQ(v, "ab      ");
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  EXPECT_EQ(v, "next    ");
}

}  // namespace
