#include "decoder/code_table.hpp"

#include <cstdint>

#include "charset/padded.hpp"

namespace dotra::decoder {
namespace {

constexpr std::size_t kMaxMarks = 6;
constexpr int kNoRow = -1;

// A code of n marks as the number with a leading 1 and then one bit per
// mark, a dash 1 and a dot 0: every code of 1 to 6 marks has its own slot
// from 2 to 127. kNoRow for anything that is not such a code.
constexpr int slot_of(std::string_view code) {
  if (code.size() < 2 || code.size() > kMaxMarks + 1 || code[0] != kCodeMarker) return kNoRow;
  int slot = 1;
  for (const char mark : code.substr(1)) {
    if (mark != '.' && mark != '-') return kNoRow;
    slot = slot * 2 + (mark == '-' ? 1 : 0);
  }
  return slot;
}

constexpr std::size_t kSlots = std::size_t{1} << (kMaxMarks + 1);

// The row of the table for each slot.
consteval std::array<std::int8_t, kSlots> build_rows() {
  std::array<std::int8_t, kSlots> rows{};
  rows.fill(kNoRow);
  for (std::size_t i = 0; i < std::size(CODE_TABLE); ++i) {
    const int slot = slot_of(CODE_TABLE[i].key);
    if (slot == kNoRow) throw "a key that is not the marker and 1 to 6 marks";
    auto& row = rows[static_cast<std::size_t>(slot)];
    if (row != kNoRow) throw "two rows with one key";
    if (CODE_TABLE[i].russian.size() != 1) throw "a result of one character expected";
    if (CODE_TABLE[i].latin.size() > 1) throw "a result of one character expected";
    row = static_cast<std::int8_t>(i);
  }
  return rows;
}

constexpr std::array<std::int8_t, kSlots> kRowOfSlot = build_rows();

}  // namespace

Result BIT(std::string_view code, std::string_view layout) {
  const std::string_view used_layout = padded::used_part(layout);
  const bool latin = padded::equal_blank_extended(used_layout, "e") ||
                     padded::equal_blank_extended(used_layout, "E");
  Result result;
  result.fill(' ');
  result[0] = '*';
  const int slot = slot_of(padded::used_part(code));
  if (slot == kNoRow) return result;
  const int row = kRowOfSlot[static_cast<std::size_t>(slot)];
  if (row == kNoRow) return result;
  const CodeRow& match = CODE_TABLE[row];
  result[0] = latin && !match.latin.empty() ? match.latin[0] : match.russian[0];
  return result;
}

}  // namespace dotra::decoder
