// READ_FREE into a 32-bit integer, driven by arbitrary bytes as standard
// input. Besides crashes it checks that a read either assigns a value or
// keeps the old one silently, or ends with one of the read's failures; and
// that neither the pieces the input arrives in nor a refused read after the
// last byte changes the outcome. Where the first value is plainly a whole
// number, the read gives exactly that number, or failure 64 outside the
// 32-bit range.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "harness.hpp"
#include "record_io/record_io.hpp"
#include "reference_reader.hpp"

namespace {

using dotra::fuzz::Delivery;
using dotra::fuzz::Run;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The first value of the input when it is plainly a whole number: the first
// record that is not blank starts, after blanks and TABs, with an optional
// sign and digits, 2049 characters at most, that a blank, TAB, comma, slash
// or the end of the record ends. Its value, saturated far outside the 32-bit range.
std::optional<std::int64_t> plain_whole_number(std::string_view input) {
  const std::optional<std::string_view> record = dotra::fuzz::first_value_record(input);
  if (!record) return std::nullopt;
  const std::string_view r = *record;
  std::size_t i = r[0] == '+' || r[0] == '-' ? 1 : 0;
  const std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  for (; i < r.size() && is_digit(r[i]); ++i) {
    magnitude = std::min<std::int64_t>(magnitude * 10 + (r[i] - '0'), std::int64_t{1} << 40);
  }
  // A run of more than 2049 characters is no number but failure 59.
  if (i == first_digit || i > 2049) return std::nullopt;
  if (i < r.size() && std::string_view(" \t,/").find(r[i]) == std::string_view::npos) {
    return std::nullopt;
  }
  return r[0] == '-' ? -magnitude : magnitude;
}

constexpr std::int32_t kOld = 77;
constexpr std::size_t kReads = 4;

// Up to kReads reads into one variable: its value after each read that
// completed.
struct Reads {
  Run run;
  std::vector<std::int32_t> values;
};

Reads reads_of(std::string_view input, const Delivery& delivery) {
  Reads r;
  std::int32_t variable = kOld;
  r.run = dotra::fuzz::run(input, delivery, [&] {
    for (std::size_t n = 0; n < kReads; ++n) {
      dotra::record_io::READ_FREE(variable);
      r.values.push_back(variable);
    }
  });
  return r;
}

void check_against_reference(std::string_view input, const Reads& got) {
  namespace ref = dotra::fuzz::reference;
  dotra::fuzz::check_against_reference(input, got.run, got.values, kReads, kOld,
                                       [](ref::Input& in, std::int32_t& expected) {
                                         const ref::Outcome o = ref::read_integer(in);
                                         if (o.assigned) expected = o.integer;
                                         return o.failure;
                                       });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  auto read = [&](const Delivery& delivery, std::int32_t& variable) {
    variable = kOld;
    const Run result =
        dotra::fuzz::run(input, delivery, [&] { dotra::record_io::READ_FREE(variable); });
    dotra::fuzz::check_read_outcome(result, delivery);
    return result;
  };

  std::int32_t whole = 0;
  const Run at_once = read({}, whole);
  if (const std::optional<std::int64_t> number = plain_whole_number(input)) {
    if (*number >= INT32_MIN && *number <= INT32_MAX) {
      DOTRA_FUZZ_CHECK(!at_once.status);
      DOTRA_FUZZ_CHECK_EQ(whole, *number);
    } else {
      DOTRA_FUZZ_CHECK_EQ(at_once.status, std::optional<std::uint32_t>(dotra::fuzz::status_of(64)));
    }
  }

  std::int32_t bytewise = 0;
  const Run byte_by_byte = read({.chunk = 1}, bytewise);
  DOTRA_FUZZ_CHECK(same_end(at_once, byte_by_byte));
  if (!at_once.status) DOTRA_FUZZ_CHECK_EQ(bytewise, whole);

  std::int32_t refused_value = 0;
  const Run refused = read({.refuse_at_end = true}, refused_value);
  DOTRA_FUZZ_CHECK(same_end_or_refused(at_once, refused));
  if (!refused.status && !at_once.status) DOTRA_FUZZ_CHECK_EQ(refused_value, whole);

  for (const Delivery& delivery : {Delivery{}, Delivery{.chunk = 1}}) {
    check_against_reference(input, reads_of(input, delivery));
  }
  return 0;
}
