// Program texts written readably in the source (UTF-8) and turned into their
// CP866 bytes at compile time:
//
//   inline constexpr std::string_view kPrompt = cp866::lit<"Всего символов: ">;
//   static_assert(kPrompt.size() == 16);
//
// A character that CP866 cannot hold stops the compilation.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>

namespace dotra::cp866 {

template <std::size_t N>
struct Utf8 {
  char bytes[N]{};
  consteval Utf8(const char (&s)[N]) { std::copy_n(s, N, bytes); }    // NOLINT
  [[nodiscard]] consteval std::size_t size() const { return N - 1; }  // without the NUL
};

// One decoded code point and the number of UTF-8 bytes it took.
struct CodePoint {
  char32_t value;
  std::size_t length;
};

// The helpers are constexpr rather than consteval: they run only inside the
// consteval templates below (a throw there still stops the compilation), and
// clang 14 refuses a consteval call with a loop variable as its argument.
constexpr CodePoint decode_utf8(const char* s, std::size_t remaining) {
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](std::size_t i) {
    if (i >= remaining) throw "truncated UTF-8 sequence";
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) throw "bad UTF-8 continuation byte";
    return static_cast<char32_t>(b & 0x3F);
  };
  if ((b0 & 0xE0) == 0xC0) return {(static_cast<char32_t>(b0 & 0x1F) << 6) | cont(1), 2};
  if ((b0 & 0xF0) == 0xE0) {
    return {(static_cast<char32_t>(b0 & 0x0F) << 12) | (cont(1) << 6) | cont(2), 3};
  }
  throw "character outside the range of program texts";
}

// The CP866 byte of a code point: ASCII, the Russian alphabet, Ё and ё.
constexpr unsigned char encode(char32_t c) {
  if (c < 0x80) return static_cast<unsigned char>(c);
  if (c >= U'А' && c <= U'Я') return static_cast<unsigned char>(0x80 + (c - U'А'));
  if (c >= U'а' && c <= U'п') return static_cast<unsigned char>(0xA0 + (c - U'а'));
  if (c >= U'р' && c <= U'я') return static_cast<unsigned char>(0xE0 + (c - U'р'));
  if (c == U'Ё') return 0xF0;
  if (c == U'ё') return 0xF1;
  throw "character not in CP866";
}

template <Utf8 S>
consteval std::size_t length() {
  std::size_t n = 0;
  for (std::size_t i = 0; i < S.size(); i += decode_utf8(S.bytes + i, S.size() - i).length) ++n;
  return n;
}

// A fixed CP866 text; converts to std::string_view of its bytes.
template <std::size_t N>
struct Text {
  std::array<char, N> bytes{};
  [[nodiscard]] constexpr std::size_t size() const { return N; }
  [[nodiscard]] constexpr std::string_view view() const { return {bytes.data(), N}; }
  constexpr operator std::string_view() const { return view(); }  // NOLINT
};

template <Utf8 S>
consteval auto text() {
  Text<length<S>()> out;
  std::size_t o = 0;
  for (std::size_t i = 0; i < S.size();) {
    const CodePoint cp = decode_utf8(S.bytes + i, S.size() - i);
    out.bytes[o++] = static_cast<char>(encode(cp.value));
    i += cp.length;
  }
  return out;
}

}  // namespace dotra::cp866

namespace dotra::cp866 {

// A program text with static storage, usable in constant tables:
//   constexpr std::string_view prompt = cp866::lit<"Всего символов: ">;
template <Utf8 S>
inline constexpr auto stored = text<S>();
template <Utf8 S>
inline constexpr std::string_view lit = stored<S>.view();

}  // namespace dotra::cp866
