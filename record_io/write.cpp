// Units, record ends, formatted and free-form writes.
#include <array>
#include <charconv>
#include <type_traits>

#include "platform/assert.hpp"
#include "process/process.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "units.hpp"

namespace dotra::record_io {
namespace detail {

Units& units() {
  static Units all;
  return all;
}

namespace {

constexpr std::string_view kConsoleOut = "CONOUT$";

void connect_console(UnitState& unit, Unit number, platform::StdStream stream) {
  if (unit.connected) return;
  unit.number = number;
  unit.connected = true;
  unit.is_file = false;
  unit.handle = platform::sys().std_handle(stream);
  unit.may_block = !platform::sys().is_regular_file(unit.handle);
  unit.name = std::string(kConsoleOut);
}

}  // namespace

UnitState* find_unit(Unit unit) {
  switch (unit) {
    case kDefaultOutput:
      return &units().default_output;
    case kErrorUnit:
      return &units().error;
    case kFileUnit:
      return &units().file;
    default:
      return nullptr;
  }
}

UnitState& file_slot(Unit unit) {
  UnitState* state = find_unit(unit);
  DOTRA_ASSERT(state != nullptr && unit == kFileUnit, "the programs connect unit 37 only");
  state->number = unit;
  return *state;
}

UnitState& unit_for_write(Unit unit) {
  switch (unit) {
    case kDefaultOutput:
      connect_console(units().default_output, kDefaultOutput, platform::StdStream::output);
      return units().default_output;
    case kErrorUnit:
      connect_console(units().error, kErrorUnit, platform::StdStream::error);
      return units().error;
    default: {
      UnitState& file = file_slot(unit);
      DOTRA_ASSERT(file.connected, "a file unit is connected before it is written");
      return file;
    }
  }
}

void fresh_record(UnitState& unit) {
  unit.record.clear();
  unit.column = 1;
}

void put(UnitState& unit, std::string_view bytes) {
  const auto start = static_cast<std::size_t>(unit.column - 1);
  if (unit.record.size() < start) unit.record.resize(start, ' ');
  unit.record.replace(start, std::min(bytes.size(), unit.record.size() - start), bytes);
  unit.column += static_cast<int>(bytes.size());
}

void record_end(UnitState& unit) {
  if (!unit.no_record_end) unit.record += "\r\n";
  unit.no_record_end = false;
  {
    const process::Handover handover(unit.may_block);
    if (unit.read_only) fail(Failure::write_to_readonly, unit.number, unit.name);
    if (unit.cut_at_first_record) {
      // Cut at the start, before the record goes out: a run that dies in
      // between leaves an empty file, never its first record followed by
      // the rest of the old file.
      const platform::TruncateResult cut = platform::sys().truncate_here(unit.handle);
      if (cut.error) fail(Failure::write_error, unit.number, unit.name, cut.error);
      unit.cut_at_first_record = false;
    }
    if (!unit.record.empty()) {
      // A write refused part-way is taken back by the system: the file
      // holds whole records only.
      const platform::WriteResult written =
          platform::sys().write_all(unit.handle, unit.record.data(), unit.record.size());
      if (written.error) {
        fail_on(written.hung_up, Failure::write_error, unit.number, unit.name, written.error);
      }
    }
  }
  fresh_record(unit);
}

void close_unit(UnitState& unit) {
  if (!unit.connected || !unit.is_file || unit.handle == platform::kNoHandle) return;
  // Every record was handed to the system when it ended; what the close
  // answers is not looked at.
  (void)platform::sys().close(unit.handle);
  // Only the handle is given up. The unit stays connected: when CLOSE_ALL
  // runs for an ending on another thread (a control event), the main thread
  // may be in the middle of a statement on this unit, and it must go on to
  // its handover (and wait there for the end of the process), not find the
  // unit gone.
  unit.handle = platform::kNoHandle;
}

}  // namespace detail

namespace {

using detail::UnitState;

// The digits of an integer, right-justified in width columns, or asterisks
// when they do not fit.
std::string integer_field(std::int32_t value, int width) {
  std::array<char, 16> digits{};
  const auto [end, ec] = std::to_chars(digits.data(), digits.data() + digits.size(), value);
  const auto length = static_cast<std::size_t>(end - digits.data());
  const auto w = static_cast<std::size_t>(width);
  if (length > w) return std::string(w, '*');
  std::string out(w - length, ' ');
  out.append(digits.data(), length);
  return out;
}

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

}  // namespace

void WRITE_FORMATTED(Unit unit, Format format, std::initializer_list<Item> items) {
  UnitState& state = detail::unit_for_write(unit);
  detail::fresh_record(state);
  const Item* next = items.begin();
  auto take = [&]() -> const Item& {
    DOTRA_ASSERT(next != items.end(), "a format's fields take no more items than are given");
    return *next++;
  };
  auto text_item = [&]() {
    const auto* text = std::get_if<std::string_view>(&take());
    DOTRA_ASSERT(text != nullptr, "a text field takes a text item");
    return *text;
  };
  auto integer_item = [&]() {
    const auto* integer = std::get_if<std::int32_t>(&take());
    DOTRA_ASSERT(integer != nullptr, "an integer field takes an integer item");
    return *integer;
  };
  for (const Field& field : format) {
    std::visit(Overloaded{
                   [&](const TextField& f) {
                     for (int i = 0; i < f.repeat; ++i) {
                       detail::put(state, text_item());
                     }
                   },
                   [&](const IntegerField& f) {
                     detail::put(state, integer_field(integer_item(), f.width));
                   },
                   [&](const MoveRight& f) { state.column += f.columns; },
                   [&](const RecordBreak& f) {
                     for (int i = 0; i < f.repeat; ++i) detail::record_end(state);
                   },
                   [&](const NoRecordEnd&) { state.no_record_end = true; },
               },
               field);
  }
  detail::record_end(state);
}

void WRITE_FREE(Unit unit) {
  UnitState& state = detail::unit_for_write(unit);
  detail::fresh_record(state);
  detail::put(state, " ");
  detail::record_end(state);
}

void WRITE_FREE(Unit unit, std::string_view text) {
  UnitState& state = detail::unit_for_write(unit);
  constexpr std::size_t piece = kFreeRecordWidth - 1;
  detail::fresh_record(state);
  for (;;) {
    detail::put(state, " ");
    detail::put(state, text.substr(0, piece));
    if (text.size() <= piece) break;
    text.remove_prefix(piece);
    detail::record_end(state);
  }
  detail::record_end(state);
}

void CLOSE_ALL() {
  const process::Handover handover(false);
  if (UnitState* file = detail::find_unit(kFileUnit)) detail::close_unit(*file);
}

}  // namespace dotra::record_io
