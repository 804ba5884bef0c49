// What the fuzz targets share: one run of library code against a standard
// input of arbitrary bytes in the in-process fake system, and the checks of
// how a read may end.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "record_io/testing.hpp"
#include "support/fake_system.hpp"

namespace dotra::fuzz {

// Reports a broken invariant and aborts, which libFuzzer takes as a crash
// and the replay as a failed test.
[[noreturn]] void check_failed(const char* condition, const char* file, int line);

#define DOTRA_FUZZ_CHECK(condition) \
  ((condition) ? void() : ::dotra::fuzz::check_failed(#condition, __FILE__, __LINE__))

// How standard input reaches the library.
struct Delivery {
  std::size_t chunk = std::numeric_limits<std::size_t>::max();  // bytes per read call at most
  bool refuse_at_end = false;  // the read after the last byte fails instead of ending the input
};

// What one run left behind.
struct Run {
  std::optional<std::uint32_t> status;  // the exit status, when the process ended
  std::string out;                      // standard output
  std::string err;                      // standard error
  std::vector<std::pair<platform::Handle, std::string>> writes;  // every write, in order
};

inline constexpr platform::Handle kErrHandle = testing::FakeSystem::kErr;
inline constexpr platform::Handle kFileHandle = testing::FakeSystem::kMemoryFile;

// Runs body against a fresh library with the input as standard input and
// the file unit kept in memory; the end of the process ends the run. The
// failure reports list no routines: that walk is the same for any input.
template <class Body>
Run run(std::string_view input, Delivery delivery, Body&& body) {
  testing::FakeSystem fake;
  record_io::set_call_stack_for_testing(false);
  fake.input.assign(input);
  fake.input_chunk = delivery.chunk;
  fake.end_error = delivery.refuse_at_end ? EIO : 0;
  fake.memory_files = true;
  Run result;
  try {
    std::forward<Body>(body)();
  } catch (const testing::ProcessEnded& end) {
    result.status = end.status;
  }
  result.out = std::move(fake.out);
  result.err = std::move(fake.err);
  result.writes = std::move(fake.writes);
  return result;
}

// Checks how a run of a single read ended: silently with a value, or with
// the report of failure 24, 59 or 64 (39 only when the delivery refuses a
// read) and nothing else written before it.
void check_read_outcome(const Run& run, const Delivery& delivery);

// Checks that a run that ended in a read failure ended with one of the
// read's failures, its report line first on standard error after what the
// program had written there before (the prefix).
void check_read_failure(const Run& run, std::string_view err_before, const Delivery& delivery);

// The first input record that holds more than blanks and TABs, from its
// first other character on; nullopt when the input or a Ctrl-Z record
// comes first. Where the first read's value starts, by the simplest rules.
std::optional<std::string_view> first_value_record(std::string_view input);

// Whether the two runs ended alike: both with the same status, or both not.
inline bool same_end(const Run& a, const Run& b) { return a.status == b.status; }

// Whether run b ended like run a, or with failure 39 where b's delivery
// refused a read that a's delivery answered with the end of the input.
bool same_end_or_refused(const Run& a, const Run& b);

}  // namespace dotra::fuzz
