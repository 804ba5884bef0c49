// Charset conversion for terminals: CP866 against UTF-8, replacements,
// characters cut across reads, and the charset that the locale names.
#include <locale.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/linux/terminal_charset.hpp"
#include "support/expect_bytes.hpp"
#include "support/text.hpp"

using dotra::platform::posix::CharsetConverter;
using dotra::platform::posix::TerminalInput;

namespace {

std::unique_ptr<CharsetConverter> to_utf8() {
  return dotra::platform::posix::open_to_terminal("UTF-8");
}
std::unique_ptr<CharsetConverter> from_utf8() {
  return dotra::platform::posix::open_from_terminal("UTF-8");
}

using dotra::testing::utf8_of;

std::string byte(unsigned b) { return std::string(1, static_cast<char>(b)); }

TEST(TerminalCharset, EveryCp866ByteIsOneCharacterThereAndBack) {
  const auto out = to_utf8();
  const auto in = from_utf8();
  ASSERT_TRUE(out && in);
  std::string all;
  for (unsigned b = 0; b < 256; ++b) all += byte(b);
  // Byte by byte, each one a character of its own, no "?" but for "?".
  std::string joined;
  for (unsigned b = 0; b < 256; ++b) {
    const std::string shown = out->convert(byte(b));
    ASSERT_FALSE(shown.empty()) << b;
    EXPECT_TRUE(b == '?' || shown != "?") << b;
    EXPECT_EQ(in->convert(shown), byte(b)) << b;
    joined += shown;
  }
  EXPECT_BYTES(out->convert(all), joined);
  EXPECT_EQ(in->convert(joined), all);

  // ASCII passes unchanged, record ends and the Ctrl-Z byte included.
  EXPECT_BYTES(out->convert(all.substr(0, 128)), all.substr(0, 128));
  struct Run {
    unsigned first_byte;
    char32_t first_character;
    unsigned count;
  };
  const Run letters[] = {
      {0x80, U'А', 48},  // А to Я, а to п
      {0xE0, U'р', 16},  // р to я
      {0xF0, U'Ё', 1},  {0xF1, U'ё', 1}, {0xB0, U'░', 1}, {0xC4, U'─', 1}, {0xFF, U'\u00A0', 1},
  };
  for (const Run& run : letters) {
    for (unsigned i = 0; i < run.count; ++i) {
      EXPECT_BYTES(out->convert(byte(run.first_byte + i)), utf8_of(run.first_character + i))
          << run.first_byte + i;
    }
  }
}

TEST(TerminalCharset, TypedTextToCp866) {
  const auto in = from_utf8();
  ASSERT_TRUE(in);
  struct Case {
    const char* typed;
    std::string expected;
  };
  const Case cases[] = {
      {"Привет_мир", dotra::testing::cp866("Привет_мир")},
      {"Ёжик ёлка", dotra::testing::cp866("Ёжик ёлка")},
      // A character that CP866 lacks becomes one "■" (0xFE), a foreign
      // character to both programs, never "?" or another listed sign.
      {"A€B",
       "A\xFE"
       "B"},
      {"😀", "\xFE"},  // four bytes, one character
      {"ab?€_", "ab?\xFE_"},
      {"\xD0"
       "A",
       "\xFE"
       "A"},  // a lead byte without its follower
      {"\xE2\x82"
       "A",
       "\xFE\xFE"
       "A"},                             // a cut sequence: one per byte
      {"\x9F\x9F", "\xFE\xFE"},          // followers without a lead byte
      {"\xFF\xFE", "\xFE\xFE"},          // bytes that begin nothing
      {"\xC0\xAF", "\xFE\xFE"},          // an overlong form
      {"\xED\xA0\x80", "\xFE\xFE\xFE"},  // a surrogate half
      {"■", "\xFE"},                     // the sign itself, typed
      {"-.-.|---|\r\n\x1A", "-.-.|---|\r\n\x1A"},
  };
  for (const Case& c : cases) EXPECT_EQ(in->convert(c.typed), c.expected) << c.typed;

  // A terminal charset without Cyrillic shows each letter as one "?".
  const auto ascii = dotra::platform::posix::open_to_terminal("ANSI_X3.4-1968");
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->convert(dotra::testing::cp866("SOS СОС\r\n")), "SOS ???\r\n");
}

TEST(TerminalCharset, CharacterCutAcrossChunksIsJoined) {
  const std::string typed = "Привет€😀A";
  const std::string expected = dotra::testing::cp866("Привет") +
                               "\xFE\xFE"
                               "A";
  for (std::size_t cut = 0; cut <= typed.size(); ++cut) {
    const auto in = from_utf8();
    std::string out;
    in->feed(typed.substr(0, cut), out);
    in->feed(typed.substr(cut), out);
    in->finish(out);
    EXPECT_BYTES(out, expected) << "cut at " << cut;
  }
  const auto in = from_utf8();
  std::string out;
  for (const char c : typed) in->feed({&c, 1}, out);
  in->finish(out);
  EXPECT_BYTES(out, expected);
}

TEST(TerminalCharset, HeldBytesAtTheEndBecomeReplacements) {
  const auto in = from_utf8();
  std::string out;
  in->feed("A\xF0\x9F\x98", out);
  EXPECT_BYTES(out, "A");
  in->finish(out);
  EXPECT_BYTES(out, "A\xFE\xFE\xFE");
  // Nothing is held over into what follows.
  out.clear();
  in->feed("B", out);
  EXPECT_BYTES(out, "B");
}

// A terminal's reads, chunk by chunk; an empty chunk is the end of input.
struct ScriptedTerminal {
  std::vector<std::string> chunks;
  std::size_t next = 0;
  long operator()(char* data, std::size_t size, int* error) {
    if (next == chunks.size()) {
      *error = EIO;
      return -1;
    }
    const std::string& chunk = chunks[next++];
    EXPECT_LE(chunk.size(), size);
    chunk.copy(data, size);
    return static_cast<long>(chunk.size());
  }
};

// Every read's result: the bytes, or "<end>" and "<error N>".
std::vector<std::string> read_all(std::vector<std::string> chunks, std::size_t size) {
  TerminalInput input(from_utf8());
  ScriptedTerminal terminal{std::move(chunks)};
  const TerminalInput::RawRead raw = std::ref(terminal);
  std::vector<std::string> reads;
  for (;;) {
    std::string buffer(size, '\0');
    int error = 0;
    const long n = input.read(buffer.data(), size, &error, raw);
    if (n < 0) {
      reads.push_back("<error " + std::to_string(error) + ">");
      return reads;
    }
    reads.push_back(n == 0 ? "<end>" : buffer.substr(0, static_cast<std::size_t>(n)));
  }
}

TEST(TerminalCharset, InputReadsNeverEndOnHalfACharacter) {
  const std::string pr = dotra::testing::cp866("Пр");
  const std::string eio = "<error " + std::to_string(EIO) + ">";
  // The first read brings half a letter: the read goes on to the next one.
  EXPECT_EQ(read_all({"\xD0", "\x9F\xD1\x80\n"}, 100), (std::vector<std::string>{pr + "\n", eio}));
  // Converted bytes beyond the caller's room wait for the next read.
  EXPECT_EQ(read_all({"\xD0\x9F\xD1\x80\n"}, 1),
            (std::vector<std::string>{pr.substr(0, 1), pr.substr(1), "\n", eio}));
  // The end of input after held bytes: one "■" per byte first, then the
  // end, and a terminal may be read again after its end.
  EXPECT_EQ(read_all({"A\xE2\x82", "", "", "B"}, 100),
            (std::vector<std::string>{"A", "\xFE\xFE", "<end>", "<end>", "B", eio}));
}

TEST(TerminalCharset, LocaleNamesTheCharset) {
  // This machine has only C, C.UTF-8 and POSIX installed, or more; the
  // "xx_XX" names are installed nowhere. A name installed somewhere gives
  // its own codeset, which is the one it names.
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    const char* charset;
  };
  const Case cases[] = {
      // No locale, the C and POSIX locales: UTF-8.
      {nullptr, nullptr, nullptr, "UTF-8"},
      {"", "", "", "UTF-8"},
      {nullptr, nullptr, "C", "UTF-8"},
      {nullptr, nullptr, "POSIX", "UTF-8"},
      {"C", nullptr, "xx_XX.KOI8-R", "UTF-8"},
      // Installed, or not: the codeset that the name gives.
      {nullptr, nullptr, "C.UTF-8", "UTF-8"},
      {nullptr, nullptr, "en_US.UTF-8", "UTF-8"},
      {nullptr, nullptr, "ru_RU.KOI8-R", "KOI8-R"},
      {nullptr, nullptr, "xx_XX.UTF-8", "UTF-8"},
      {nullptr, nullptr, "xx_XX.utf8", "utf8"},
      {nullptr, nullptr, "xx_XX.CP1251@modifier", "CP1251"},
      {nullptr, nullptr, "xx_XX.IBM866", "IBM866"},
      // No codeset in the name, or one iconv does not know: UTF-8.
      {nullptr, nullptr, "xx_XX", "UTF-8"},
      {nullptr, nullptr, "xx_XX@modifier", "UTF-8"},
      {nullptr, nullptr, "xx_XX.", "UTF-8"},
      {nullptr, nullptr, "xx_XX.NO-SUCH-CHARSET", "UTF-8"},
      // LC_ALL rules, then LC_CTYPE, then LANG; an empty one is not set.
      {"xx_XX.KOI8-R", "xx_XX.CP1251", "xx_XX.UTF-8", "KOI8-R"},
      {nullptr, "xx_XX.CP1251", "xx_XX.KOI8-R", "CP1251"},
      {"", "xx_XX.CP1251", "xx_XX.KOI8-R", "CP1251"},
      {"", "", "xx_XX.KOI8-R", "KOI8-R"},
      {nullptr, "C", "xx_XX.KOI8-R", "UTF-8"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dotra::platform::posix::terminal_charset({c.lc_all, c.lc_ctype, c.lang}), c.charset)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
  }

  // The process's own locale is left as it was.
  EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
}

TEST(TerminalCharset, Cp866NamesAreKnown) {
  for (const char* name : {"CP866", "cp866", "IBM866", "866", "csIBM866"}) {
    EXPECT_TRUE(dotra::platform::posix::is_cp866(name)) << name;
  }
  for (const char* name : {"UTF-8", "KOI8-R", "CP1251", "ANSI_X3.4-1968", ""}) {
    EXPECT_FALSE(dotra::platform::posix::is_cp866(name)) << name;
  }
}

}  // namespace
