// The Encoder and the Decoder together: every character of the Encoder's
// alphabet, keyed into marks, typed back as a code line and decoded, gives
// the Decoder's character for its code.
#include <string>

#include <gtest/gtest.h>

#include "decoder/dotra_in.hpp"
#include "encoder/alphabet.hpp"
#include "encoder/keying.hpp"
#include "record_io/record_io.hpp"
#include "sound/sound.hpp"
#include "sound/testing.hpp"
#include "support/expect_bytes.hpp"
#include "support/fake_system.hpp"
#include "support/files.hpp"

namespace rio = dotra::record_io;
using dotra::testing::FakeSystem;
using dotra::testing::TempWorkingDir;

namespace {

// Sounds nothing and counts the tones, so that keying takes no time.
class SilentSound : public dotra::sound::Sound {
 public:
  void tone(std::int64_t) override { ++tones; }
  void pause(std::int64_t) override {}
  int tones = 0;
};

bool is_cyrillic(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool is_latin(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The capital of a small Latin or Cyrillic letter; any other byte unchanged.
char capital(char c) {
  const auto b = static_cast<unsigned char>(c);
  if (c >= 'a' && c <= 'z') return static_cast<char>(c - 'a' + 'A');
  if (b >= 0xA0 && b <= 0xAF) return static_cast<char>(b - 0x20);  // а to п
  if (b >= 0xE0 && b <= 0xEF) return static_cast<char>(b - 0x50);  // р to я
  if (b == 0xF1) return '\xF0';                                    // ё
  return c;
}

// What the Decoder gives back for a character the Encoder keyed: the capital
// letter, Е for Ё, Ь for Ъ, 5 for the full stop and a blank for "_".
char given_back(char c) {
  switch (capital(c)) {
    case '\xF0':  // Ё
      return '\x85';
    case '\x9A':  // Ъ
      return '\x9C';
    case '.':
      return '5';
    case '_':
      return ' ';
    default:
      return capital(c);
  }
}

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { dotra::sound::set_sound(&sound_); }
  void TearDown() override { dotra::sound::set_sound(nullptr); }

  // Keys the text with the Encoder, turns its marks into a code line (the
  // blank after each code becomes "|") and decodes that line.
  std::string round_trip(const std::string& text, std::string_view layout) {
    rio::CONNECT_FILE(rio::kFileUnit, "dotra_out.txt");
    for (const char c : text) dotra::encoder::KEY_CHAR(c);
    std::string line = dir_.read("dotra_out.txt");
    EXPECT_EQ(line.back(), ' ');
    line.pop_back();
    for (char& c : line) c = c == ' ' ? '|' : c;

    rio::CONNECT_FILE(rio::kFileUnit, "dotra_in.txt");
    fake_.err.clear();
    dotra::decoder::decode_codes(line, layout);
    EXPECT_BYTES(dir_.read("dotra_in.txt"), fake_.err);
    return fake_.err;
  }

  TempWorkingDir dir_;
  FakeSystem fake_;
  SilentSound sound_;
};

TEST_F(RoundTrip, EveryCharacterOfTheAlphabetComesBack) {
  std::string cyrillic, latin, rest;
  for (const auto& entry : dotra::encoder::ALPHABET) {
    for (const char c : entry.characters) {
      (is_cyrillic(c) ? cyrillic : is_latin(c) ? latin : rest) += c;
    }
  }
  ASSERT_EQ(cyrillic.size(), 66u);
  ASSERT_EQ(latin.size(), 52u);
  ASSERT_EQ(rest.size(), 15u);

  const auto expected = [](const std::string& text) {
    std::string out;
    for (const char c : text) out += given_back(c);
    return out;
  };
  EXPECT_EQ(round_trip(cyrillic, "r"), expected(cyrillic));
  EXPECT_EQ(round_trip(latin, "e"), expected(latin));
  EXPECT_EQ(round_trip(rest, "R"), expected(rest));
  EXPECT_EQ(round_trip(rest, "E"), expected(rest));
  EXPECT_GT(sound_.tones, 0);
}

}  // namespace
