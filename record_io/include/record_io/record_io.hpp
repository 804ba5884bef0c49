// The record library: units, formatted and free-form writes, the free-form
// read of one value, the connection of a file, and the end of the process.
//
// No operation returns a status: a failure inside one writes the failure
// report and ends the process (failure.hpp).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <variant>

namespace dotra::record_io {

using Unit = std::int32_t;

// The units of both programs, by the numbers that failure reports show.
inline constexpr Unit kDefaultOutput = -1;  // standard output
inline constexpr Unit kErrorUnit = 0;       // standard error
inline constexpr Unit kDefaultInput = -4;   // standard input
inline constexpr Unit kFileUnit = 37;       // the program's output file

// Free-form records are this many columns wide, leading blank included.
inline constexpr int kFreeRecordWidth = 80;

// Field descriptions of a format.
struct TextField {
  int repeat = 1;
};
struct IntegerField {
  int width;
};
struct MoveRight {
  int columns;
};
struct RecordBreak {
  int repeat = 1;
};
struct NoRecordEnd {};

using Field = std::variant<TextField, IntegerField, MoveRight, RecordBreak, NoRecordEnd>;
using Format = std::span<const Field>;
using Item = std::variant<std::string_view, std::int32_t>;

// The formats that the programs write with.
namespace formats {
// 27 blanks and three texts: the author credit.
inline constexpr Field credit[] = {MoveRight{27}, TextField{3}};
// A text and no record end: the line stays open.
inline constexpr Field open_text[] = {TextField{}, NoRecordEnd{}};
// A text as one record.
inline constexpr Field text[] = {TextField{}};
// A text, then an integer of five columns, as one record.
inline constexpr Field totals[] = {TextField{}, NoRecordEnd{}, IntegerField{5}, RecordBreak{}};
// A text as one record, then an empty record.
inline constexpr Field text_then_break[] = {TextField{}, RecordBreak{}};
// An empty record (ending an open line), then a text as one record.
inline constexpr Field break_then_text[] = {RecordBreak{}, TextField{}};
}  // namespace formats

// The routines below, like the programs' own (DOTRA, DOTRA_IN, BIT, SIMBOL,
// KEY_CHAR, ...), have upper-case names: they are the steps that the
// call-stack listing of a failure report shows, and the upper case tells
// them from the lower-case helpers around them.

// One formatted write statement; items are consumed by the fields in order.
void WRITE_FORMATTED(Unit unit, Format format, std::initializer_list<Item> items);

// One free-form write statement with no item: a record of one blank.
void WRITE_FREE(Unit unit);
// One free-form write of one text: " " and 79-character pieces per record.
void WRITE_FREE(Unit unit, std::string_view text);

// Connects the unit to the named file (opened, or created when missing, and
// rewritten from its start by the first record written to it). Connecting
// again to the same file changes nothing.
void CONNECT_FILE(Unit unit, std::string_view name);

// Closes every connected file unit. Called on every road that ends the process.
void CLOSE_ALL();

// Reads one value from the default input unit into a 32-bit integer.
void READ_FREE(std::int32_t& variable);
// Reads one value (at most 2049 characters) from the default input unit into
// a fixed-length text, which is blank-padded after the value.
void READ_FREE(std::span<char> variable);

}  // namespace dotra::record_io
