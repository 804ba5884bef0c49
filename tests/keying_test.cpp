// Keying: the sequence of tones, marks and pauses for every character.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "encoder/alphabet.hpp"
#include "encoder/dotra.hpp"
#include "encoder/keying.hpp"
#include "record_io/record_io.hpp"
#include "sound/sound.hpp"
#include "sound/testing.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"
#include "support/morse_tables.hpp"
#include "support/text.hpp"

namespace enc = dotra::encoder;
namespace rio = dotra::record_io;
using dotra::testing::cp866;
using dotra::testing::FakeSystem;
using dotra::testing::TempWorkingDir;
using Steps = std::vector<std::string>;

namespace {

// Records every tone, pause and mark in the order they happen, and when
// the sound is told that keying stops for a while.
class Recorder : public dotra::sound::Sound {
 public:
  void tone(std::int64_t ms) override { steps.push_back("tone " + std::to_string(ms)); }
  void pause(std::int64_t ms) override { steps.push_back("pause " + std::to_string(ms)); }
  void idle() override { steps.push_back("idle"); }
  Steps steps;
};

class Keying : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.on_write = [this](dotra::platform::Handle h, std::string_view bytes) {
      if (h != FakeSystem::kOut && h != FakeSystem::kErr) {
        recorder_.steps.push_back("mark '" + std::string(bytes) + "'");
      }
      if (h == FakeSystem::kOut && bytes == "#") recorder_.steps.push_back("progress #");
    };
    dotra::sound::set_sound(&recorder_);
    rio::CONNECT_FILE(rio::kFileUnit, "marks.txt");
  }
  void TearDown() override { dotra::sound::set_sound(nullptr); }

  Steps key(char c, std::int32_t dot_time) {
    recorder_.steps.clear();
    enc::set_dot_time(dot_time);
    enc::KEY_CHAR(c);
    return recorder_.steps;
  }

  // A whole run of DOTRA on the input, up to its end: the steps from the
  // first text's echo record on (every file write shows as a mark).
  Steps run(const std::string& input) {
    fake_.input = input;
    recorder_.steps.clear();
    EXPECT_THROW(enc::DOTRA(), dotra::testing::ProcessEnded);
    return recorder_.steps;
  }

  TempWorkingDir dir_;
  FakeSystem fake_;
  Recorder recorder_;
};

TEST_F(Keying, ShchaAt100msIsTheTwelveSteps) {
  const Steps expected = {"tone 300",  "mark '-'",  "pause 100", "tone 300",
                          "mark '-'",  "pause 100", "tone 100",  "mark '.'",
                          "pause 100", "tone 300",  "mark '- '", "pause 300"};
  EXPECT_EQ(key('\x99', 100), expected);  // Щ
  EXPECT_BYTES(dir_.read("marks.txt"), "--.- ");
}

TEST_F(Keying, OneDotOneDashAndTheUnlistedSignal) {
  EXPECT_EQ(key('\xA5', 100), (Steps{"tone 100", "mark '. '", "pause 300"}));  // е
  EXPECT_EQ(key('\xE2', 100), (Steps{"tone 300", "mark '- '", "pause 300"}));  // т
  EXPECT_EQ(key(',', 100), (Steps{"tone 700", "mark '* '"}));                  // no pause after it
}

TEST_F(Keying, InARunTheProgressMarkComesBeforeTheFirstToneOfItsCharacter) {
  EXPECT_EQ(run("10\nET\n"),
            (Steps{"mark ' ET\r\n'", "progress #", "tone 10", "mark '. '", "pause 30", "progress #",
                   "tone 30", "mark '- '", "pause 30", "idle", "mark ' \r\n'", "mark ' \r\n'"}));
}

TEST_F(Keying, TheErrorTextKeysSevenDotsEachFollowedByOneDotTime) {
  Steps expected = {cp866("mark ' *ошибка*\r\n'")};
  for (int i = 1; i <= 7; ++i) {
    expected.insert(expected.end(), {"tone 10", i < 7 ? "mark '.'" : "mark '. '", "pause 10"});
  }
  expected.insert(expected.end(), {"idle", "mark ' \r\n'", "mark ' \r\n'"});
  EXPECT_EQ(run(cp866("10\n*ошибка*\n")), expected);
}

TEST_F(Keying, DotTimeZeroRequestsZeroDurationsAndStillWritesMarks) {
  EXPECT_EQ(key('1', 0), (Steps{"tone 0", "mark '.'", "pause 0", "tone 0", "mark '-'", "pause 0",
                                "tone 0", "mark '-'", "pause 0", "tone 0", "mark '-'", "pause 0",
                                "tone 0", "mark '- '", "pause 0"}));
}

TEST_F(Keying, LargeDotTimesDoNotOverflow) {
  EXPECT_EQ(key(',', 2147483647), (Steps{"tone 15032385529", "mark '* '"}));
  EXPECT_EQ(key('t', 2147483647), (Steps{"tone 6442450941", "mark '- '", "pause 6442450941"}));
  EXPECT_EQ(key('t', -5), (Steps{"tone -15", "mark '- '", "pause -15"}));
}

TEST_F(Keying, EveryByteKeysItsCodeOrTheUnlistedSignal) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    // The elements of the code, the last followed by a blank.
    std::string expected_marks = "* ";
    for (const auto& [characters, code] : dotra::testing::kAlphabet) {
      if (dotra::testing::cp866(std::string(characters)).find(c) != std::string::npos) {
        expected_marks = std::string(code) + " ";
      }
    }
    const Steps steps = key(c, 10);
    std::string marks;
    for (const auto& s : steps) {
      if (s.rfind("mark '", 0) == 0) marks += s.substr(6, s.size() - 7);
    }
    EXPECT_EQ(marks, expected_marks) << "byte " << b;
  }
}

TEST(Alphabet, EntriesAreThoseOfTheTable) {
  // Spot checks of the pairs that a slip in the table would break.
  EXPECT_EQ(enc::code_of('\x82'), ".--");  // В
  EXPECT_EQ(enc::code_of('w'), ".--");
  EXPECT_EQ(enc::code_of('\xF0'), ".");     // Ё
  EXPECT_EQ(enc::code_of('\x9A'), "-..-");  // Ъ
  EXPECT_EQ(enc::code_of('.'), enc::code_of('5'));
  EXPECT_EQ(enc::code_of('!'), "--..--");
  EXPECT_EQ(enc::code_of('_'), "-...-");
  EXPECT_EQ(enc::code_of('@'), ".--.-.");
  EXPECT_EQ(enc::code_of(' '), std::nullopt);
  EXPECT_EQ(enc::code_of('\xF2'), std::nullopt);  // Є is not in the alphabet
  std::size_t bytes = 0;
  for (const auto& entry : enc::ALPHABET) bytes += entry.characters.size();
  // 133 bytes in all: as each byte keys the one code typed out above, no
  // byte is in two entries.
  EXPECT_EQ(bytes, 133u);
}

}  // namespace
