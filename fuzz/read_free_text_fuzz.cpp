// READ_FREE into a fixed-length text, driven by arbitrary bytes as standard
// input. Besides crashes it checks that the variable always holds exactly
// its length (nothing is written around it), that an accepted value never
// exceeds 2049 characters (everything behind them is blank), that a read
// ends silently or with one of the read's failures, and that neither the
// pieces the input arrives in, nor a refused read after the last byte, nor
// a shorter variable changes the outcome. Where the first value is plainly
// unquoted, the read gives exactly its characters, or failure 59 when there
// are more than 2049. And a few reads in a row, one after the other, give
// what the plain reference reader gives: each value, or the failure and its
// report, which also shows that each read left the same rest of the input.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "record_io/record_io.hpp"
#include "reference_reader.hpp"

namespace {

using dotra::fuzz::Delivery;
using dotra::fuzz::Run;

constexpr std::size_t kLength = 32700;  // the programs' texts
constexpr std::size_t kShort = 16;      // shorter than a value may be
constexpr std::size_t kMaxValue = 2049;
constexpr std::size_t kGuard = 64;
constexpr char kGuardByte = '\x5A';

// A text variable that starts as the programs' texts do, all NULs, with
// guard bytes on both sides.
class GuardedText {
 public:
  explicit GuardedText(std::size_t length)
      : length_(length), storage_(length + 2 * kGuard, kGuardByte) {
    std::fill_n(storage_.begin() + kGuard, length, '\0');
  }
  [[nodiscard]] std::span<char> variable() { return {storage_.data() + kGuard, length_}; }
  [[nodiscard]] std::string_view content() const { return {storage_.data() + kGuard, length_}; }
  [[nodiscard]] bool guards_intact() const {
    auto intact = [](auto first, auto last) {
      return std::all_of(first, last, [](char c) { return c == kGuardByte; });
    };
    return intact(storage_.begin(), storage_.begin() + kGuard) &&
           intact(storage_.end() - kGuard, storage_.end());
  }
  [[nodiscard]] bool untouched() const {
    const std::string_view text = content();
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '\0'; });
  }

 private:
  std::size_t length_;
  std::vector<char> storage_;
};

// The first value of the input when it is plainly unquoted: the first
// record that is not blank starts, after blanks and TABs, with neither a
// quote, a comma, a slash nor a digit (which may begin a repeat count). The
// run up to a blank, TAB, comma, slash, NUL or the end of the record.
std::optional<std::string_view> plain_unquoted_text(std::string_view input) {
  const std::optional<std::string_view> record = dotra::fuzz::first_value_record(input);
  if (!record) return std::nullopt;
  const char first = record->front();
  if (std::string_view("'\",/0123456789").find(first) != std::string_view::npos) {
    return std::nullopt;
  }
  return record->substr(0, record->find_first_of(std::string_view(" \t,/\0", 5)));
}

constexpr std::size_t kReads = 4;

// Up to kReads reads into one variable of the given length: its content
// after each read that completed.
struct Reads {
  Run run;
  std::vector<std::string> contents;
};

Reads reads_of(std::string_view input, const Delivery& delivery, std::size_t length) {
  Reads r;
  GuardedText text(length);
  r.run = dotra::fuzz::run(input, delivery, [&] {
    for (std::size_t n = 0; n < kReads; ++n) {
      dotra::record_io::READ_FREE(text.variable());
      r.contents.emplace_back(text.content());
    }
  });
  DOTRA_FUZZ_CHECK(text.guards_intact());
  return r;
}

void check_against_reference(std::string_view input, const Reads& got, std::size_t length) {
  namespace ref = dotra::fuzz::reference;
  dotra::fuzz::check_against_reference(input, got.run, got.contents, kReads,
                                       std::string(length, '\0'),
                                       [length](ref::Input& in, std::string& expected) {
                                         const ref::Outcome o = ref::read_text(in);
                                         if (o.assigned) {
                                           expected = o.text.substr(0, length);
                                           expected.resize(length, ' ');
                                         }
                                         return o.failure;
                                       });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto read = [&](const Delivery& delivery, GuardedText& text) {
    const Run result =
        dotra::fuzz::run(input, delivery, [&] { dotra::record_io::READ_FREE(text.variable()); });
    dotra::fuzz::check_read_outcome(result, delivery);
    DOTRA_FUZZ_CHECK(text.guards_intact());
    return result;
  };

  GuardedText whole(kLength);
  const Run at_once = read({}, whole);
  if (!at_once.status && !whole.untouched()) {
    const std::string_view behind_value = whole.content().substr(kMaxValue);
    DOTRA_FUZZ_CHECK_EQ(behind_value.find_first_not_of(' '), std::string_view::npos);
  }

  if (const std::optional<std::string_view> text = plain_unquoted_text(input)) {
    if (text->size() <= kMaxValue) {
      DOTRA_FUZZ_CHECK(!at_once.status);
      DOTRA_FUZZ_CHECK_EQ(whole.content().substr(0, text->size()), *text);
      DOTRA_FUZZ_CHECK_EQ(whole.content().find_first_not_of(' ', text->size()),
                          std::string_view::npos);
    } else {
      DOTRA_FUZZ_CHECK_EQ(at_once.status, std::optional<std::uint32_t>(dotra::fuzz::status_of(59)));
    }
  }

  GuardedText bytewise(kLength);
  const Run byte_by_byte = read({.chunk = 1}, bytewise);
  DOTRA_FUZZ_CHECK(same_end(at_once, byte_by_byte));
  if (!at_once.status) DOTRA_FUZZ_CHECK_EQ(bytewise.content(), whole.content());

  GuardedText refused_text(kLength);
  const Run refused = read({.refuse_at_end = true}, refused_text);
  DOTRA_FUZZ_CHECK(same_end_or_refused(at_once, refused));
  if (!refused.status && !at_once.status) {
    DOTRA_FUZZ_CHECK_EQ(refused_text.content(), whole.content());
  }

  // A shorter variable takes the start of the same value.
  GuardedText short_text(kShort);
  const Run cut = read({}, short_text);
  DOTRA_FUZZ_CHECK(same_end(at_once, cut));
  if (!at_once.status) DOTRA_FUZZ_CHECK_EQ(short_text.content(), whole.content().substr(0, kShort));

  for (const Delivery& delivery : {Delivery{}, Delivery{.chunk = 1}}) {
    check_against_reference(input, reads_of(input, delivery, kLength), kLength);
  }
  check_against_reference(input, reads_of(input, {}, kShort), kShort);
  return 0;
}
