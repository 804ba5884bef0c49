// The code table and letter output: every code of up to seven marks in both
// layouts, codes that match no key, and the two writes of each character.
#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "decoder/code_table.hpp"
#include "decoder/simbol.hpp"
#include "record_io/record_io.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"
#include "support/morse_tables.hpp"
#include "support/text.hpp"

namespace dec = dotra::decoder;
namespace rio = dotra::record_io;
using dotra::testing::CodeRow;
using dotra::testing::cp866_letter;
using dotra::testing::FakeSystem;
using dotra::testing::kCodeTable;
using dotra::testing::TempWorkingDir;

namespace {

const std::string kBlanks7(7, ' ');

// BIT's result as a string: the character and its seven blanks.
std::string bit(const std::string& code, const std::string& layout) {
  // The string is built from pointer and length, so a NUL inside the result would show up in a
  // comparison instead of cutting the text short.
  const dec::Result result = dec::BIT(code, layout);
  return {result.data(), result.size()};
}

std::string decoded(char c) { return c + kBlanks7; }

// Every code of 1 to 7 marks.
std::vector<std::string> all_codes() {
  std::vector<std::string> codes;
  for (int n = 1; n <= 7; ++n) {
    // The counter's bits are read from the highest of n downwards, a one as a dash: n = 3 and bits
    // = 5 (binary 101) give "-.-". Leading zeros stay as dots, so no code is lost or doubled, and
    // the seven lengths give 2 + 4 + ... + 128 = 254 codes.
    for (int bits = 0; bits < (1 << n); ++bits) {
      std::string marks;
      for (int i = n - 1; i >= 0; --i) marks += (bits >> i) & 1 ? '-' : '.';
      codes.push_back(marks);
    }
  }
  return codes;
}

TEST(Bit, EveryCodeOfUpToSevenMarksInEveryLayout) {
  int matched = 0;  // codes for which BIT finds a row
  for (const std::string& marks : all_codes()) {
    const auto* row = std::find_if(std::begin(kCodeTable), std::end(kCodeTable),
                                   [&marks](const CodeRow& r) { return r.marks == marks; });
    const bool listed = row != std::end(kCodeTable);
    const char russian = listed ? cp866_letter(row->russian) : '*';
    const char latin = listed ? cp866_letter(row->latin) : '*';
    const std::string code = "~" + marks;
    EXPECT_EQ(bit(code, "e"), decoded(latin)) << code;
    EXPECT_EQ(bit(code, "E"), decoded(latin)) << code;
    EXPECT_EQ(bit(code, "r"), decoded(russian)) << code;
    EXPECT_EQ(bit(code, "R"), decoded(russian)) << code;
    matched += bit(code, "e") != decoded('*') ? 1 : 0;
  }
  EXPECT_EQ(matched, 48);  // the table's 48 rows
}

TEST(Bit, TextsCompareAsIfExtendedWithBlanks) {
  const std::string padded_e = "e" + std::string(32699, ' ');
  std::string padded_code(32700, ' ');
  // Four characters take the place of four blanks, so the code stays 32700 long, the same length
  // as the padded layout.
  padded_code.replace(0, 4, "~.-.");
  EXPECT_EQ(bit(padded_code, padded_e), decoded('R'));
  EXPECT_EQ(bit("~.-.  ", "r"), decoded('\x90'));
  // Only a used part of exactly "e" or "E" selects the Latin layout.
  for (const std::string& layout :
       std::vector<std::string>{" e", "ee", "x", "", std::string(32700, '\0'),
                                std::string("e\0", 2), std::string("\te")}) {
    // All of these fall to the Russian letter, even the empty layout. A NUL is not padding: "e"
    // with a NUL behind it is not "e".
    EXPECT_EQ(bit("~.-", layout), decoded('\x80')) << "layout of " << layout.size();
  }
}

TEST(Bit, CodesThatMatchNoKeyGiveAnAsterisk) {
  const std::string star = decoded('*');
  // The marker is part of the key, so a code without it, with two of them or with a blank before
  // it finds no row. Strings holding a NUL are built with an explicit length, because a bare
  // literal would end at the NUL.
  for (const std::string& code :
       std::vector<std::string>{"~", "", ".-", " ~.-", "~~.-", "~ .-", "~. -", "~.-|", "~._", "~.x",
                                "~-...-.", "~.......", "~.-.-.-.", std::string("~.-\0", 4),
                                std::string("~\0", 2), "~\t.-", "~" + std::string(32699, '\0')}) {
    EXPECT_EQ(bit(code, "e"), star) << "code of " << code.size();
    EXPECT_EQ(bit(code, "r"), star) << "code of " << code.size();
  }
}

// SIMBOL writes each character to unit 0 and then to unit 37, open.
class Simbol : public ::testing::Test {
 protected:
  void SetUp() override { rio::CONNECT_FILE(rio::kFileUnit, "dotra_in.txt"); }

  TempWorkingDir dir_;
  FakeSystem fake_;
};

TEST_F(Simbol, EachCharacterGoesToTheConsoleThenToTheFileWithoutLineEnd) {
  for (const char* code : {"~...", "~---", "~...", "~-...-", "~.-.-.", "~.-"}) {
    dec::SIMBOL(code, "E");
  }
  dec::SIMBOL("~.-", "r");
  EXPECT_BYTES(fake_.err, "SOS *A\x80");
  EXPECT_BYTES(dir_.read("dotra_in.txt"), "SOS *A\x80");
  // One write per character and unit, the console first.
  ASSERT_GE(fake_.writes.size(), 2u);
  const dotra::platform::Handle file = fake_.writes[1].first;
  EXPECT_NE(file, FakeSystem::kErr);
  std::vector<std::pair<dotra::platform::Handle, std::string>> expected;
  for (const char c : std::string("SOS *A\x80")) {
    expected.emplace_back(FakeSystem::kErr, std::string(1, c));
    expected.emplace_back(file, std::string(1, c));
  }
  EXPECT_EQ(fake_.writes, expected);
  EXPECT_TRUE(fake_.out.empty());
}

}  // namespace
