// What the fuzz targets share: one run of library code against a standard
// input of arbitrary bytes in the in-process fake system, and the checks of
// how a read may end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/system.hpp"
#include "record_io/testing.hpp"
#include "reference_reader.hpp"
#include "support/fake_system.hpp"
#include "support/text.hpp"

namespace dotra::fuzz {

// Reports a broken invariant, with the values it compared when given, and
// aborts, which libFuzzer takes as a crash and the replay as a failed test.
[[noreturn]] void check_failed(const char* condition, const char* file, int line,
                               const std::string& values = {});

#define DOTRA_FUZZ_CHECK(condition) \
  ((condition) ? void() : ::dotra::fuzz::check_failed(#condition, __FILE__, __LINE__))

// A value as a failed check shows it.
template <class T>
requires std::is_integral_v<T> std::string shown(T value) { return std::to_string(value); }
std::string shown(const std::optional<std::uint32_t>& status);

// Checks that actual equals expected; a failure shows both values, and for
// texts where they first differ. `what` says which of several alike checks
// failed ("" for none).
template <class A, class B>
void check_equal(const A& actual, const B& expected, const char* condition, const char* file,
                 int line, std::string_view what = {}) {
  if (actual == expected) return;
  std::string values(what);
  if (!values.empty()) values += "\n";
  if constexpr (std::is_convertible_v<const A&, std::string_view> &&
                std::is_convertible_v<const B&, std::string_view>) {
    values += testing::difference(actual, expected);
  } else {
    values += "  actual:   " + shown(actual) + "\n  expected: " + shown(expected) + "\n";
  }
  check_failed(condition, file, line, values);
}

#define DOTRA_FUZZ_CHECK_EQ(actual, expected) \
  ::dotra::fuzz::check_equal(actual, expected, #actual " == " #expected, __FILE__, __LINE__)
#define DOTRA_FUZZ_CHECK_EQ_FOR(what, actual, expected) \
  ::dotra::fuzz::check_equal(actual, expected, #actual " == " #expected, __FILE__, __LINE__, what)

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
  std::string file;                                              // what the file unit's file holds
};

inline constexpr platform::Handle kErrHandle = testing::FakeSystem::kErr;
inline constexpr platform::Handle kFileHandle = testing::FakeSystem::kMemoryFile;

// Runs body against a fresh library with the input as standard input and
// the file unit kept in memory; the end of the process ends the run. The
// failure reports list no routines: that walk is the same for any input.
// A setup, when given, sees the fake before the run starts.
template <class Body>
Run run(std::string_view input, Delivery delivery, Body&& body,
        const std::function<void(testing::FakeSystem&)>& setup = {}) {
  testing::FakeSystem fake;
  record_io::set_call_stack_for_testing(false);
  fake.input.assign(input);
  fake.input_chunk = delivery.chunk;
  fake.end_error = delivery.refuse_at_end ? platform::ErrorCode::other : platform::ErrorCode::none;
  fake.memory_files = true;
  if (setup) setup(fake);
  Run result;
  try {
    std::forward<Body>(body)();
  } catch (const testing::ProcessEnded& end) {
    result.status = end.status;
  }
  result.out = std::move(fake.out);
  result.err = std::move(fake.err);
  result.writes = std::move(fake.writes);
  result.file = std::move(fake.memory_file);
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

// A write that fails part-way: the one that reaches byte `at` of what the
// run writes to the file unit's file or to standard output.
struct FailingWrite {
  platform::Handle handle;
  std::size_t at;
};

// The handle and the byte, chosen from the input among what the run
// without the failure wrote.
FailingWrite choose_failing_write(std::string_view input, const Run& whole);

// The same run with the write failing as on a full disk.
template <class Body>
Run run_failing(std::string_view input, const FailingWrite& failing, Body&& body) {
  return run(input, {}, std::forward<Body>(body), [&](testing::FakeSystem& fake) {
    fake.failing_write = testing::FakeSystem::FailingWrite{failing.handle, failing.at,
                                                           platform::ErrorCode::no_space};
  });
}

// Checks a run with a failing write against the same run without it: the
// same writes up to the failing one, then only the report on standard
// error, failure 38 after the system's message for a full disk, naming the
// unit and file of the handle (the file unit's file_name in the current
// directory); and the file holding the whole writes before the failing one
// and nothing of that one. Returns the failing write's index.
std::size_t check_failed_write(const Run& whole, const Run& failed, const FailingWrite& failing,
                               std::string_view file_name);

// The Windows status of failure number n.
constexpr std::uint32_t status_of(int failure) {
  return 0xC0000000u + static_cast<unsigned>(failure);
}

// Holds the values that up to `reads` reads of one variable left (one per
// read that completed, in got) against the reference: `next` reads the next
// value with the reference, sets `expected` to what the variable then
// holds and returns the failure number (0 for none). A read that fails
// must end the run with that failure's status and report.
template <class Value, class Next>
void check_against_reference(std::string_view input, const Run& run, const std::vector<Value>& got,
                             std::size_t reads, Value expected, Next next) {
  reference::Input reference_input(input);
  for (std::size_t n = 0; n < reads; ++n) {
    const std::string what = "read " + std::to_string(n + 1);
    const int failure = next(reference_input, expected);
    if (failure != 0) {
      DOTRA_FUZZ_CHECK_EQ_FOR(what, got.size(), n);
      DOTRA_FUZZ_CHECK_EQ_FOR(what, run.status, std::optional<std::uint32_t>(status_of(failure)));
      const std::string report = reference::report_line(failure);
      DOTRA_FUZZ_CHECK_EQ_FOR(what, std::string_view(run.err).substr(0, report.size()), report);
      return;
    }
    DOTRA_FUZZ_CHECK_EQ_FOR(what, got.size() > n, true);
    DOTRA_FUZZ_CHECK_EQ_FOR(what, got[n], expected);
  }
  DOTRA_FUZZ_CHECK_EQ(run.status, std::optional<std::uint32_t>());
}

// Whether the two runs ended alike: both with the same status, or both not.
inline bool same_end(const Run& a, const Run& b) { return a.status == b.status; }

// Whether run b ended like run a, or with failure 39 where b's delivery
// refused a read that a's delivery answered with the end of the input.
bool same_end_or_refused(const Run& a, const Run& b);

}  // namespace dotra::fuzz
