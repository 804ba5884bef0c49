// The terminal charset converters of a UTF-8 terminal, driven by arbitrary
// bytes: what the terminal sends, converted into CP866, and what the
// programs write, converted from CP866, each split into two pieces at every
// point. Both are held against a plain model with the CP866 table typed out
// in the test support: every valid UTF-8 sequence of a CP866 character comes back as that
// character, every other valid one as one "■", every byte of a broken one
// as one "■"; nothing else is lost or added, wherever the pieces are cut.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "harness.hpp"
#include "platform/linux/terminal_charset.hpp"
#include "support/text.hpp"

namespace {

namespace charset = dotra::platform::posix;

using dotra::testing::utf8_of;

// The CP866 table, typed out in the test support.
char32_t character_of(unsigned char byte) { return dotra::testing::cp866_character(byte); }

// The CP866 byte of a character, or -1 when CP866 lacks it.
int byte_of(char32_t c) {
  for (int b = 0; b < 256; ++b) {
    if (character_of(static_cast<unsigned char>(b)) == c) return b;
  }
  return -1;
}

// The length of the valid UTF-8 sequence at the start of text, its
// character in c; 0 when text starts with a broken byte. Valid: the
// shortest form of a character up to U+10FFFF that is no surrogate.
std::size_t sequence_at(std::string_view text, char32_t& c) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  std::size_t length = 0;
  if (lead < 0x80) {
    c = lead;
    return 1;
  }
  if (lead >= 0xC0 && lead < 0xE0) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead < 0xF0) {
    length = 3;
    c = lead & 0x0F;
  } else if (lead >= 0xF0 && lead < 0xF8) {
    length = 4;
    c = lead & 0x07;
  } else {
    return 0;
  }
  if (text.size() < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (byte(i) & 0x3F);
  }
  constexpr char32_t kShortest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kShortest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// What stands for a character that CP866 lacks, and for a broken byte: "■".
constexpr char kUnheld = '\xFE';

// What the programs should get of what a UTF-8 terminal sends.
std::string model_input(std::string_view text) {
  std::string out;
  while (!text.empty()) {
    char32_t c = 0;
    const std::size_t length = sequence_at(text, c);
    if (length == 0) {
      out += kUnheld;
      text.remove_prefix(1);
      continue;
    }
    const int b = byte_of(c);
    out += b < 0 ? kUnheld : static_cast<char>(b);
    text.remove_prefix(length);
  }
  return out;
}

// What a UTF-8 terminal should show of what the programs write.
std::string model_output(std::string_view text) {
  std::string out;
  for (const char b : text) out += utf8_of(character_of(static_cast<unsigned char>(b)));
  return out;
}

// The terminal's input through TerminalInput, the terminal's reads bringing
// the two pieces, then the end; taken in reads of a few bytes.
std::string through_input(std::string_view first, std::string_view second) {
  charset::TerminalInput input(charset::open_from_terminal("UTF-8"));
  std::string_view pieces[] = {first, second};
  std::size_t next = 0;
  const charset::TerminalInput::RawRead raw = [&](char* data, std::size_t size, int*) -> long {
    while (next < 2 && pieces[next].empty()) ++next;
    if (next == 2) return 0;
    const std::size_t n = std::min(size, pieces[next].size());
    std::memcpy(data, pieces[next].data(), n);
    pieces[next].remove_prefix(n);
    return static_cast<long>(n);
  };
  std::string out;
  std::array<char, 5> buffer{};
  for (;;) {
    int error = 0;
    const long n = input.read(buffer.data(), buffer.size(), &error, raw);
    DOTRA_FUZZ_CHECK(n >= 0);
    if (n == 0) return out;
    out.append(buffer.data(), static_cast<std::size_t>(n));
  }
}

// The programs' text through one converter, fed in two pieces.
std::string through_output(std::string_view first, std::string_view second) {
  const std::unique_ptr<charset::CharsetConverter> converter = charset::open_to_terminal("UTF-8");
  std::string out;
  converter->feed(first, out);
  converter->feed(second, out);
  converter->finish(out);
  return out;
}

// Inputs longer than this are split at this many points only.
constexpr std::size_t kEveryPoint = 96;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string typed = model_input(text);
  const std::string shown = model_output(text);

  // Whole writes, as the programs' output goes to a terminal.
  charset::TerminalOutput output(charset::open_to_terminal("UTF-8"));
  DOTRA_FUZZ_CHECK_EQ(output.convert(text), shown);

  const std::size_t step = size <= kEveryPoint ? 1 : size / kEveryPoint + 1;
  for (std::size_t cut = 0; cut <= size; cut += step) {
    const std::string_view first = text.substr(0, cut);
    const std::string_view second = text.substr(cut);
    DOTRA_FUZZ_CHECK_EQ(through_input(first, second), typed);
    DOTRA_FUZZ_CHECK_EQ(through_output(first, second), shown);
  }
  return 0;
}
