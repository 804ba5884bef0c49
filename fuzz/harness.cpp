/*
 * Judges finished runs of library code and aborts on the first broken expectation. The read checks
 * turn an exit status back into a failure number and compare standard error with the reference
 * report. The write checks work as a pair over an undisturbed run: one picks a handle and byte
 * from a hash of the input, and after a second run with that write failing, the other compares
 * both write lists up to that point. Runs are only read here, so a caller can compare one again.
 */
#include "harness.hpp"

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace dotra::fuzz {

void check_failed(const char* condition, const char* file, int line, const std::string& values) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n%s", file, line, condition, values.c_str());
  std::abort();
}

std::string shown(const std::optional<std::uint32_t>& status) {
  if (!status) return "no end of the process";
  char text[32];
  std::snprintf(text, sizeof text, "status 0x%08X", static_cast<unsigned>(*status));
  return text;
}

void check_read_failure(const Run& run, std::string_view err_before, const Delivery& delivery) {
  DOTRA_FUZZ_CHECK(run.status.has_value());
  // Unsigned subtraction undoes status_of: 0xC0000018 gives 24.
  const auto failure = static_cast<int>(*run.status - status_of(0));
  DOTRA_FUZZ_CHECK_EQ_FOR("failure " + std::to_string(failure), reference::is_read_failure(failure),
                          true);
  DOTRA_FUZZ_CHECK(failure != reference::kReadError || delivery.refuse_at_end);
  const std::string report = reference::report_line(failure);
  DOTRA_FUZZ_CHECK_EQ(std::string_view(run.err).substr(0, err_before.size()), err_before);
  // The check above has to come first: it proves err is at least as long as the prefix, and substr
  // would throw on a start past the end.
  DOTRA_FUZZ_CHECK_EQ(std::string_view(run.err).substr(err_before.size(), report.size()), report);
}

void check_read_outcome(const Run& run, const Delivery& delivery) {
  // A read writes nothing of its own; only a failure reports.
  DOTRA_FUZZ_CHECK_EQ(run.out, "");
  if (!run.status) {
    DOTRA_FUZZ_CHECK_EQ(run.err, "");
    return;
  }
  check_read_failure(run, "", delivery);
}

std::optional<std::string_view> first_value_record(std::string_view input) {
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view record = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    // Only a CR right before an LF belongs to the record end; in an unterminated last record it
    // stays as data.
    if (lf != std::string_view::npos && !record.empty() && record.back() == '\r') {
      record.remove_suffix(1);
    }
    // Ctrl-Z counts only as the whole record; with a blank before it, it is returned as a value.
    if (record == "\x1A") return std::nullopt;
    const std::size_t start = record.find_first_not_of(" \t");
    if (start != std::string_view::npos) return record.substr(start);
  }
  return std::nullopt;
}

namespace {

// 64-bit FNV-1a, wrapping on overflow; the same input gives the same choice, so a failure can be
// replayed.
std::uint64_t hash_of(std::string_view bytes) {
  std::uint64_t h = 14695981039346656037u;
  for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211u;
  return h;
}

std::size_t bytes_to(const Run& run, platform::Handle handle) {
  std::size_t n = 0;
  for (const auto& [h, bytes] : run.writes) {
    if (h == handle) n += bytes.size();
  }
  return n;
}

}  // namespace

FailingWrite choose_failing_write(std::string_view input, const Run& whole) {
  const std::uint64_t h = hash_of(input);
  // Mostly the file; every fourth input, or when nothing reached the
  // file, standard output (the programs always write there first).
  const bool out = h % 4 == 3 || bytes_to(whole, kFileHandle) == 0;
  const platform::Handle handle = out ? testing::FakeSystem::kOut : kFileHandle;
  const std::size_t total = bytes_to(whole, handle);
  // Also keeps the modulo below from dividing by zero.
  DOTRA_FUZZ_CHECK(total > 0);
  // The low two bits chose the handle, so the rest choose the byte: h = 23 gives standard output,
  // and 23 / 4 % 4 = byte 1 of 4.
  return {handle, static_cast<std::size_t>(h / 4 % total)};
}

std::size_t check_failed_write(const Run& whole, const Run& failed, const FailingWrite& failing,
                               std::string_view file_name) {
  DOTRA_FUZZ_CHECK_EQ(failed.status, std::optional<std::uint32_t>(0xC0000026u));
  const std::string unit_and_file =
      failing.handle == kFileHandle
          ? "unit 37, file " + (std::filesystem::current_path() / file_name).string()
          : std::string("unit -1, file CONOUT$");
  const std::string report =
      "iolib: No space left on device\r\n"
      "iolib: severe (38): error during write, " +
      unit_and_file + "\r\n";
  // After what the program wrote there itself.
  const std::size_t start = failed.err.find("iolib: ");
  DOTRA_FUZZ_CHECK(start != std::string::npos);
  DOTRA_FUZZ_CHECK_EQ(std::string_view(failed.err).substr(start, report.size()), report);

  // The failing write, and the file's bytes before it.
  std::size_t index = 0;
  std::size_t before = 0;  // of the handle
  std::string file_before;
  for (;; ++index) {
    DOTRA_FUZZ_CHECK(index < whole.writes.size());
    const auto& [handle, bytes] = whole.writes[index];
    // With writes of 5 and 4 bytes and at = 5, the first ends just short (5 > 5 is false) and the
    // second fails. An empty write never matches.
    if (handle == failing.handle && before + bytes.size() > failing.at) break;
    if (handle == failing.handle) before += bytes.size();
    if (handle == kFileHandle) file_before += bytes;
  }
  // std::equal reads index + 1 entries of the failed run, so they must exist. The failing write is
  // compared too, with its full bytes.
  DOTRA_FUZZ_CHECK(failed.writes.size() > index);
  const auto through_failing = static_cast<std::ptrdiff_t>(index + 1);
  DOTRA_FUZZ_CHECK(std::equal(whole.writes.begin(), whole.writes.begin() + through_failing,
                              failed.writes.begin()));
  for (std::size_t i = index + 1; i < failed.writes.size(); ++i) {
    DOTRA_FUZZ_CHECK_EQ(failed.writes[i].first, kErrHandle);
  }
  // The file holds whole records only: every write before the failing one.
  DOTRA_FUZZ_CHECK_EQ(failed.file, file_before);
  return index;
}

bool same_end_or_refused(const Run& a, const Run& b) {
  // Not symmetric: only b may end in the refused read.
  return same_end(a, b) || b.status == status_of(reference::kReadError);
}

}  // namespace dotra::fuzz
