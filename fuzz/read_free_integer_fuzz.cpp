// READ_FREE into a 32-bit integer, driven by arbitrary bytes as standard
// input. Besides crashes it checks that a read either assigns a value or
// keeps the old one silently, or ends with one of the read's failures; and
// that neither the pieces the input arrives in nor a refused read after the
// last byte changes the outcome.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/harness.hpp"
#include "record_io/record_io.hpp"

using dotra::fuzz::Delivery;
using dotra::fuzz::Run;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  constexpr std::int32_t kOld = 77;

  auto read = [&](const Delivery& delivery, std::int32_t& variable) {
    variable = kOld;
    const Run result = dotra::fuzz::run(input, delivery,
                                        [&] { dotra::record_io::READ_FREE(variable); });
    dotra::fuzz::check_read_outcome(result, delivery);
    return result;
  };

  std::int32_t whole = 0;
  const Run at_once = read({}, whole);

  std::int32_t bytewise = 0;
  const Run byte_by_byte = read({.chunk = 1}, bytewise);
  DOTRA_FUZZ_CHECK(same_end(at_once, byte_by_byte));
  DOTRA_FUZZ_CHECK(at_once.status || bytewise == whole);

  std::int32_t refused_value = 0;
  const Run refused = read({.refuse_at_end = true}, refused_value);
  DOTRA_FUZZ_CHECK(same_end_or_refused(at_once, refused));
  DOTRA_FUZZ_CHECK(refused.status || at_once.status || refused_value == whole);
  return 0;
}
