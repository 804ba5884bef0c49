#include "harness.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

#include "record_io/failure.hpp"

namespace dotra::fuzz {
namespace {

using record_io::Failure;

constexpr std::array kReadFailures = {Failure::end_of_file, Failure::read_error,
                                      Failure::syntax_error, Failure::conversion_error};

}  // namespace

void check_failed(const char* condition, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n", file, line, condition);
  std::abort();
}

void check_read_failure(const Run& run, std::string_view err_before, const Delivery& delivery) {
  DOTRA_FUZZ_CHECK(run.status.has_value());
  const std::uint32_t status = *run.status;
  const Failure* failure = nullptr;
  for (const Failure& f : kReadFailures) {
    if (status == record_io::status_code(f)) failure = &f;
  }
  DOTRA_FUZZ_CHECK(failure != nullptr);
  DOTRA_FUZZ_CHECK(*failure != Failure::read_error || delivery.refuse_at_end);
  const std::string report = "iolib: severe (" + std::to_string(static_cast<int>(*failure)) +
                             "): " + std::string(record_io::failure_text(*failure)) +
                             ", unit -4, file CONIN$\r\n";
  DOTRA_FUZZ_CHECK(run.err.size() >= err_before.size() + report.size());
  DOTRA_FUZZ_CHECK(std::string_view(run.err).substr(0, err_before.size()) == err_before);
  DOTRA_FUZZ_CHECK(std::string_view(run.err).substr(err_before.size(), report.size()) == report);
}

void check_read_outcome(const Run& run, const Delivery& delivery) {
  // A read writes nothing of its own; only a failure reports.
  DOTRA_FUZZ_CHECK(run.out.empty());
  if (!run.status) {
    DOTRA_FUZZ_CHECK(run.err.empty());
    return;
  }
  check_read_failure(run, "", delivery);
}

std::optional<std::string_view> first_value_record(std::string_view input) {
  while (!input.empty()) {
    const std::size_t lf = input.find('\n');
    std::string_view record = input.substr(0, lf);
    input = lf == std::string_view::npos ? std::string_view{} : input.substr(lf + 1);
    if (lf != std::string_view::npos && !record.empty() && record.back() == '\r') {
      record.remove_suffix(1);
    }
    if (record == "\x1A") return std::nullopt;
    const std::size_t start = record.find_first_not_of(" \t");
    if (start != std::string_view::npos) return record.substr(start);
  }
  return std::nullopt;
}

bool same_end_or_refused(const Run& a, const Run& b) {
  return same_end(a, b) || b.status == record_io::status_code(Failure::read_error);
}

}  // namespace dotra::fuzz
