// The terminal charset converters of a UTF-8 terminal, driven by arbitrary
// bytes: what the terminal sends, converted into CP866, and what the
// programs write, converted from CP866, each split into two pieces at every
// point. Both are held against a plain model with the CP866 table typed out
// below: every valid UTF-8 sequence of a CP866 character comes back as that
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
#include "linux/terminal_charset.hpp"

namespace {

namespace charset = dotra::platform::posix;

// The characters of CP866 0x80 to 0xFF (below 0x80 it is ASCII).
constexpr std::array<char32_t, 128> kUpperHalf = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0x80 А-З
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0x88 И-П
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0x90 Р-Ч
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0x98 Ш-Я
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xA0 а-з
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xA8 и-п
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0 shades, boxes
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // 0xB8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // 0xC8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // 0xD8 boxes, blocks
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xE0 р-ч
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xE8 ш-я
    0x0401, 0x0451, 0x0404, 0x0454, 0x0407, 0x0457, 0x040E, 0x045E,  // 0xF0 Ё ё Є є Ї ї Ў ў
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,  // 0xF8 ° ∙ · √ № ¤ ■ nbsp
};

char32_t character_of(unsigned char byte) {
  return byte < 0x80 ? char32_t{byte} : kUpperHalf[byte - 0x80];
}

// The CP866 byte of a character, or -1 when CP866 lacks it.
int byte_of(char32_t c) {
  for (int b = 0; b < 256; ++b) {
    if (character_of(static_cast<unsigned char>(b)) == c) return b;
  }
  return -1;
}

std::string utf8_of(char32_t c) {
  std::string s;
  if (c < 0x80) {
    s += static_cast<char>(c);
  } else if (c < 0x800) {
    s += static_cast<char>(0xC0 | (c >> 6));
    s += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    s += static_cast<char>(0xE0 | (c >> 12));
    s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (c & 0x3F));
  }
  return s;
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
  const std::unique_ptr<charset::CharsetConverter> converter =
      charset::open_to_terminal("UTF-8");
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
  DOTRA_FUZZ_CHECK(output.convert(text) == shown);

  const std::size_t step = size <= kEveryPoint ? 1 : size / kEveryPoint + 1;
  for (std::size_t cut = 0; cut <= size; cut += step) {
    const std::string_view first = text.substr(0, cut);
    const std::string_view second = text.substr(cut);
    DOTRA_FUZZ_CHECK(through_input(first, second) == typed);
    DOTRA_FUZZ_CHECK(through_output(first, second) == shown);
  }
  return 0;
}
