// Free-form input: typed lines against the value or failure they give.
#include <cstring>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "record_io/record_io.hpp"
#include "support/fake_system.hpp"

namespace rio = dotra::record_io;
using dotra::testing::FakeSystem;
using dotra::testing::ProcessEnded;

namespace {

// Scripts typed input into a FakeSystem, runs READ_FREE against it and checks the variable
// afterwards or the number of the failure. READ_FREE is overloaded for a 32-bit integer and a
// character span, and each has its helper that folds a read into an Outcome and a table of cases
// run through it. A failed read does not return: it leaves as ProcessEnded, whose status carries
// the failure number. The single tests at the end make several reads on one fake, to see where the
// next read starts, or look at the report in its err text.
constexpr std::size_t kTextLength = 40;

// A successful read sets one of the two optionals and leaves failure at 0; a failed read leaves
// both empty. Comparing an optional with a plain value is false when it is empty, so a read that
// fails unexpectedly cannot pass for a value of 0.
struct Outcome {
  std::optional<std::int32_t> integer;  // the integer afterwards
  std::optional<std::string> text;      // the text afterwards, without trailing blanks
  int failure = 0;                      // the failure number, 0 for none
};

// Reads once into a fresh variable (0, or kTextLength NULs) from the input.
Outcome read_integer(const std::string& input, std::int32_t initial = 0) {
  // A fresh fake for each call, so that no unread input of one case reaches the next.
  FakeSystem fake;
  fake.input = input;
  std::int32_t value = initial;
  try {
    rio::READ_FREE(value);
  } catch (const ProcessEnded& end) {
    // The status has its two top bits set and the failure number in its low 16 bits: 0xC000003B is
    // failure 59, since 0x3B is 59.
    EXPECT_EQ(end.status & 0xC0000000u, 0xC0000000u);
    return {std::nullopt, std::nullopt, static_cast<int>(end.status & 0xFFFFu)};
  }
  return {value, std::nullopt, 0};
}

// The chunk limits how many bytes one system read delivers; the default of 1 MiB hands over each
// table entry whole. The size of the initial text is also the size of the variable that is read
// into.
Outcome read_text(const std::string& input, std::size_t chunk = 1 << 20,
                  const std::string& initial = std::string(kTextLength, '\0')) {
  FakeSystem fake;
  fake.input = input;
  fake.input_chunk = chunk;
  // The variable, followed by a guard that the read must leave alone.
  const std::string guard = "guard";
  // With the default, 40 NULs are followed by the five guard bytes in one block. The span below
  // covers just the 40, so a write one byte too far changes the guard.
  std::string buffer = initial + guard;
  try {
    rio::READ_FREE(std::span<char>(buffer.data(), initial.size()));
  } catch (const ProcessEnded& end) {
    // A read may have stored part of its value before it fails, so the guard is compared on this
    // way out too.
    EXPECT_EQ(buffer.substr(initial.size()), guard);
    return {std::nullopt, std::nullopt, static_cast<int>(end.status & 0xFFFFu)};
  }
  EXPECT_EQ(buffer.substr(initial.size()), guard);  // nothing written past the variable
  std::string variable = buffer.substr(0, initial.size());
  // For a variable of blanks only, find_last_not_of gives npos, and npos + 1 wraps to 0, so
  // everything is erased. NULs are not blanks: an untouched variable stays 40 NULs, which tells a
  // null value from an empty quoted one.
  variable.erase(variable.find_last_not_of(' ') + 1);
  return {std::nullopt, variable, 0};
}

struct IntegerCase {
  const char* typed;
  std::int32_t value;  // when failure is 0
  int failure;
};

// Test lists show what was typed, with control bytes escaped.
void PrintTo(const IntegerCase& c, std::ostream* os) {
  // The typed text ends at its first NUL, so integer cases cannot contain one; TextCase holds a
  // std::string for that reason.
  for (const char* p = c.typed; *p != '\0'; ++p) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // taken for control bytes.
    if (static_cast<unsigned char>(*p) < 0x20) {
      *os << "\\x" << std::hex << static_cast<int>(*p) << std::dec;
    } else {
      *os << *p;
    }
  }
}

class IntegerRead : public ::testing::TestWithParam<IntegerCase> {};

// The variable starts at 77, a number that no case types, so a result of 77 means that the read
// left it alone. After a failure just the number is compared.
TEST_P(IntegerRead, GivesValueOrFailure) {
  const Outcome got = read_integer(GetParam().typed, 77);
  EXPECT_EQ(got.failure, GetParam().failure) << GetParam().typed;
  if (GetParam().failure == 0) {
    EXPECT_EQ(got.integer, GetParam().value) << GetParam().typed;
  }
}

// Values are cut towards zero before the range check: -2147483648.7 becomes -2147483648 and fits,
// while 2147483648 gives 64. Failure 59 is a matter of syntax, 64 of conversion, 24 of the end of
// input. In "3*7" the 7 is the value and 3 its repeat count. A line of one 0x1A ends the input
// even when more lines follow, but two of them are ordinary characters and so bad syntax.
INSTANTIATE_TEST_SUITE_P(
    DotTime, IntegerRead,
    ::testing::Values(
        IntegerCase{"250\n", 250, 0}, IntegerCase{"  250  ms\n", 250, 0},
        IntegerCase{"250,300\n", 250, 0}, IntegerCase{"+250\n", 250, 0},
        IntegerCase{"-250\n", -250, 0}, IntegerCase{"1.9\n", 1, 0}, IntegerCase{"t\n", -1, 0},
        IntegerCase{".False.\n", 0, 0}, IntegerCase{"Tuesday\n", -1, 0},
        IntegerCase{",\n", 77, 0},  // null value keeps the old content
        IntegerCase{"/\n", 77, 0}, IntegerCase{"\t\n\n   \n42\n", 42, 0},
        IntegerCase{"3*7\n", 7, 0}, IntegerCase{"3*\n", 77, 0}, IntegerCase{"3*,5\n", 77, 0},
        IntegerCase{"3*/\n", 77, 0}, IntegerCase{"3*\t7\n", 77, 0},  // a TAB after "*": null
        IntegerCase{"2147483647\n", 2147483647, 0},
        IntegerCase{"-2147483648\n", -2147483647 - 1, 0}, IntegerCase{"2147483648\n", 0, 64},
        IntegerCase{"-2147483649\n", 0, 64}, IntegerCase{"99999999999999999999\n", 0, 64},
        IntegerCase{"abc\n", 0, 59}, IntegerCase{"12abc\n", 0, 59}, IntegerCase{"+\n", 0, 59},
        IntegerCase{".\n", 0, 59}, IntegerCase{"+-5\n", 0, 59}, IntegerCase{"1.2.3\n", 0, 59},
        IntegerCase{"1e2e3\n", 0, 59}, IntegerCase{"e5\n", 0, 59},
        IntegerCase{"5-3\n", 0, 64},  // passes the syntax, refused by conversion
        IntegerCase{"2e\n", 0, 64}, IntegerCase{".5\n", 0, 0}, IntegerCase{"5.\n", 5, 0},
        IntegerCase{"2e3\n", 2000, 0}, IntegerCase{"-7.9\n", -7, 0}, IntegerCase{"1.5D1\n", 15, 0},
        IntegerCase{"25q-1\n", 2, 0}, IntegerCase{"-2147483648.7\n", -2147483647 - 1, 0},
        IntegerCase{"3e9\n", 0, 64},  // truncated value outside the 32-bit range
        IntegerCase{"1e400\n", 0, 64}, IntegerCase{"1000.0e305\n", 0, 64},
        // too small for a double, so below one: truncated to 0
        IntegerCase{"1e-400\n", 0, 0}, IntegerCase{"-2.5D-99999999999999999999\n", 0, 0},
        IntegerCase{"0.00001e-320\n", 0, 0}, IntegerCase{"100e-326\n", 0, 0},
        IntegerCase{"'5'\n", 0, 59},  // a quoted value is no number
        IntegerCase{"(5)\n", 0, 59},
        IntegerCase{"0*5\n", 0, 59},  // a repeat count repeats at least once
        IntegerCase{"7)\n", 7, 0}, IntegerCase{"", 0, 24}, IntegerCase{"\n  \n", 0, 24},
        IntegerCase{"\x1A\n", 0, 24}, IntegerCase{"\x1A\r\n5\n", 0, 24},
        IntegerCase{"\x1A\x1A\n5\n", 0, 59},
        IntegerCase{"250", 250, 0},  // a last line without a line feed
        IntegerCase{"250\r\n", 250, 0}));

// The typed text is a std::string because one case has a NUL inside; it is built with its length
// of 6, as a plain literal would stop after "ab".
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
    // One byte per read puts a chunk boundary between CR and LF, between doubled quotes and after
    // a repeat count, so the result must not depend on how input is split.
    const Outcome got = read_text(GetParam().typed, chunk);
    EXPECT_EQ(got.failure, GetParam().failure) << "chunk " << chunk;
    if (GetParam().failure != 0) continue;
    // A case without a value expects the 40 NULs the variable started with, whereas QuotedEmpty
    // expects an empty string, which is 40 blanks after trimming.
    const std::string expected = GetParam().value.value_or(std::string(kTextLength, '\0'));
    EXPECT_EQ(got.text, expected) << "chunk " << chunk;
  }
}

// The longest value that is accepted. At 2049 characters the first 40 are stored; one more
// character gives 59, quoted or not, although the variable would hold only 40 in either case.
const std::string k2049(2049, 'x');

// After a repeat count text must be quoted: 3*'ab' gives ab, but 3*ab is failure 59. The star
// counts only directly after the digits, so "3 *ab" is the word 3, cut at the blank. A quoted
// value runs on over line ends, which add nothing to it, and fails with 24 if the input ends
// before the closing quote.
INSTANTIATE_TEST_SUITE_P(
    Text, TextRead,
    ::testing::Values(TextCase{"Word", "\x8F\x90\x88\x82\x85\x92_\x8C\x88\x90\n",
                               "\x8F\x90\x88\x82\x85\x92_\x8C\x88\x90", 0},
                      TextCase{"CutAtBlank", "SOS MIR\n", "SOS", 0},
                      TextCase{"CutAtComma", "SOS,SOS\n", "SOS", 0},
                      TextCase{"CutAtSlash", "ab/cd\n", "ab", 0},
                      TextCase{"CutAtTab", "ab\tcd\n", "ab", 0},
                      TextCase{"CutAtNul", std::string("ab\0cd\n", 6), "ab", 0},
                      TextCase{"LeadingBlanks", "   r  \n", "r", 0},
                      TextCase{"CodeLine", "-.-.|---|\n", "-.-.|---|", 0},
                      TextCase{"QuotesInsideRun", "a'b\"c(1)\n", "a'b\"c(1)", 0},
                      TextCase{"Quoted", "'HELLO WORLD'\n", "HELLO WORLD", 0},
                      TextCase{"QuotedWithDelimiterDoubled", "'it''s'\n", "it's", 0},
                      TextCase{"DoubleQuoted", "\"a, /b\"\"c\" rest\n", "a, /b\"c", 0},
                      TextCase{"QuotedEmpty", "''\n", "", 0},
                      TextCase{"QuotedOverTwoRecords", "'ab\ncd'\n", "abcd", 0},
                      TextCase{"QuotedOverCrLfRecords", "'ab\r\ncd'\r\n", "abcd", 0},
                      TextCase{"QuotedUnclosedAtEnd", "'ab\n", std::nullopt, 24},
                      TextCase{"QuotedCtrlZLine", "'ab\n\x1A\n", std::nullopt, 24},
                      TextCase{"NullValue", ",abc\n", std::nullopt, 0},
                      TextCase{"Slash", "/abc\n", std::nullopt, 0},
                      TextCase{"EmptyLinesSkipped", "\n\n  \t\nSOS\n", "SOS", 0},
                      TextCase{"RepeatNull", "3*\n", std::nullopt, 0},
                      TextCase{"RepeatNullBeforeComma", "3*,x\n", std::nullopt, 0},
                      TextCase{"RepeatSlash", "3*/x\n", std::nullopt, 0},
                      TextCase{"RepeatQuoted", "3*'ab'\n", "ab", 0},
                      TextCase{"RepeatUnquoted", "3*ab\n", std::nullopt, 59},
                      TextCase{"BlankBeforeStar", "3 *ab\n", "3", 0},
                      TextCase{"DigitsWithoutStar", "123abc\n", "123abc", 0},
                      TextCase{"RepeatZero", "0*'ab'\n", std::nullopt, 59},
                      TextCase{"CrDroppedBeforeLf", "SOS\r\n", "SOS", 0},
                      TextCase{"CrKeptElsewhere", "S\rOS\n", "S\rOS", 0},
                      TextCase{"LastLineWithoutLf", "SOS", "SOS", 0},
                      TextCase{"Limit2049", k2049 + "\n", k2049.substr(0, kTextLength), 0},
                      TextCase{"Over2049", k2049 + "y\n", std::nullopt, 59},
                      TextCase{"QuotedOver2049", "'" + k2049 + "y'\n", std::nullopt, 59},
                      TextCase{"EndOfInput", "", std::nullopt, 24},
                      TextCase{"CtrlZ", "\x1A\n", std::nullopt, 24},
                      TextCase{"CtrlZWithoutLf", "\x1A", std::nullopt, 24},
                      TextCase{"CtrlZWithMore",
                               "\x1A"
                               "a\n",
                               "\x1A"
                               "a",
                               0}),
    [](const auto& p) { return std::string(p.param.name); });

// The first read takes "one" and drops "two". The second starts on the next line, follows the
// quote into a third and drops "five". The third passes over the empty line to "six", and the
// fourth finds no input left.
TEST(ReadFree, EachReadStartsOnAFreshRecord) {
  FakeSystem fake;
  fake.input = "one two\n'three\nfour' five\n\nsix\n";
  std::string v(8, '\0');
  // The same variable is used for every read, so "six" also shows that the rest of "threefou" was
  // overwritten with blanks.
  const auto read = [&] {
    rio::READ_FREE(std::span<char>(v.data(), v.size()));
    return v.substr(0, v.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(read(), "one");
  EXPECT_EQ(read(), "threefou");  // cut at the variable's length
  EXPECT_EQ(read(), "six");
  EXPECT_THROW(read(), ProcessEnded);
}

// The blank after the star ends the item as a null value, so x is never stored and the
// blank-padded SOS of the first read remains.
TEST(ReadFree, BlankAfterRepeatStarKeepsTheEarlierText) {
  FakeSystem fake;
  fake.input = "SOS\n3* x\n";
  std::string v(8, '\0');
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  rio::READ_FREE(std::span<char>(v.data(), v.size()));  // a null value, no failure
  EXPECT_EQ(v, "SOS     ");
  EXPECT_EQ(fake.err, "");
}

TEST(ReadFree, FailuresNameTheConsoleInput) {
  FakeSystem fake;
  fake.input = "abc\n";
  std::int32_t value = 0;
  EXPECT_THROW(rio::READ_FREE(value), ProcessEnded);
  // Only the first line is compared; if there is no CRLF, find gives npos and the whole text is
  // taken.
  EXPECT_EQ(fake.err.substr(0, fake.err.find("\r\n")),
            "iolib: severe (59): list-directed I/O syntax error, unit -4, file CONIN$");
}

// The fake refuses the read itself, before any text can be judged. The status 0xC0000027 is
// failure 39, as 0x27 is 39.
TEST(ReadFree, RefusedReadIs39WithoutSystemMessage) {
  FakeSystem fake;
  fake.read_error = dotra::platform::ErrorCode::other;
  std::int32_t value = 0;
  try {
    rio::READ_FREE(value);
    // Reached only if the read returns; without it a read that succeeds would pass the test
    // unnoticed.
    ADD_FAILURE();
  } catch (const ProcessEnded& end) {
    EXPECT_EQ(end.status, 0xC0000027u);
  }
  // The report is the first line of the error text, so no message of the system stands before it.
  EXPECT_EQ(fake.err.substr(0, fake.err.find("\r\n")),
            "iolib: severe (39): error during read, unit -4, file CONIN$");
}

// The rest of the first line is 8388608 bytes, which at 100000 bytes per read takes more than 80
// reads to pass. None of it may show up in the second value.
TEST(ReadFree, LongLinesAreSkippedThroughTheFixedBuffer) {
  FakeSystem fake;
  // A quoted value followed by 8 MiB on its line, then the next value.
  fake.input = "'ab' " + std::string(8 << 20, 'z') + "\nnext\n";
  fake.input_chunk = 100000;
  std::string v(8, '\0');
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  EXPECT_EQ(v, "ab      ");
  rio::READ_FREE(std::span<char>(v.data(), v.size()));
  EXPECT_EQ(v, "next    ");
}

}  // namespace
