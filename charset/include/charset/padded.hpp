// Fixed-length texts, blank-padded after their value: the length in use and
// the comparison of two texts as if the shorter were padded too.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <utility>

namespace dotra::padded {

// The length without trailing blanks (only 0x20 counts as trailing).
inline std::int32_t used_length(std::span<const char> text) {
  // The blank padding of a long text is passed over a block at a time:
  // memcmp compares many bytes per step, a loop compares one.
  constexpr std::size_t kBlock = 256;
  static constexpr auto kBlanks = [] {
    std::array<char, kBlock> blanks{};
    blanks.fill(' ');
    return blanks;
  }();
  std::size_t n = text.size();
  while (n >= kBlock && std::memcmp(text.data() + n - kBlock, kBlanks.data(), kBlock) == 0) {
    n -= kBlock;
  }
  while (n > 0 && text[n - 1] == ' ') --n;
  return static_cast<std::int32_t>(n);
}

// The text without its trailing blanks.
inline std::string_view used_part(std::string_view text) {
  return text.substr(0, static_cast<std::size_t>(used_length(text)));
}

// Whether two texts are equal when the shorter is extended with blanks.
inline bool equal_blank_extended(std::string_view a, std::string_view b) {
  if (a.size() < b.size()) std::swap(a, b);
  if (a.substr(0, b.size()) != b) return false;
  // The rest of the longer text must be blanks only.
  return used_length(a.substr(b.size())) == 0;
}

}  // namespace dotra::padded
