// READ_FREE: the free-form read of one value from the default input unit.
//
// Input is read in pieces through a fixed buffer; a record is never held
// whole. Besides that buffer only the value being collected (at most 2049
// bytes) is kept, however long the lines are.
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string_view>

#include "input_records.hpp"
#include "platform/system.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "units.hpp"

namespace dotra::record_io {
namespace {

using detail::input;
using detail::InputRecords;

constexpr std::string_view kConsoleIn = "CONIN$";
constexpr std::size_t kMaxValue = 2049;
constexpr int kEndOfRecord = -1;
constexpr char kCtrlZ = 0x1A;

[[noreturn]] void fail_read(Failure failure) { fail(failure, kDefaultInput, kConsoleIn); }

// The end of the input, or a read that failed: on a terminal that has hung
// up, that is the closed window.
[[noreturn]] void fail_input(Failure failure, bool hung_up) {
  detail::fail_on(hung_up, failure, kDefaultInput, kConsoleIn);
}

}  // namespace

bool detail::InputRecords::next_record() {
  if (in_record_) skip_rest_of_record();
  const int first = byte_at(0);
  if (first < 0) return false;
  if (first == kCtrlZ && record_ends_at(1)) {
    in_record_ = true;
    skip_rest_of_record();
    return false;
  }
  in_record_ = true;
  return true;
}

int detail::InputRecords::peek() {
  if (!in_record_) return kEndOfRecord;
  if (record_ends_at(0)) return kEndOfRecord;
  return byte_at(0);
}

bool detail::InputRecords::record_ends_at(std::size_t k) {
  const int b = byte_at(k);
  if (b < 0 || b == '\n') return true;
  return b == '\r' && byte_at(k + 1) == '\n';
}

void detail::InputRecords::skip_rest_of_record() {
  for (;;) {
    if (pos_ == len_ && !fill()) break;
    const void* lf = std::memchr(buffer_.data() + pos_, '\n', len_ - pos_);
    if (lf != nullptr) {
      pos_ = static_cast<std::size_t>(static_cast<const char*>(lf) - buffer_.data()) + 1;
      break;
    }
    pos_ = len_;
  }
  in_record_ = false;
}

int detail::InputRecords::byte_at(std::size_t k) {
  while (pos_ + k >= len_) {
    if (!fill()) return -1;
  }
  return static_cast<unsigned char>(buffer_[pos_ + k]);
}

bool detail::InputRecords::fill() {
  if (at_end_) return false;
  if (pos_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + pos_, len_ - pos_);
    len_ -= pos_;
    pos_ = 0;
  }
  platform::System& system = platform::sys();
  const platform::ReadResult got = system.read(system.std_handle(platform::StdStream::input),
                                               buffer_.data() + len_, buffer_.size() - len_);
  if (got.error) fail_input(Failure::read_error, got.hung_up);
  if (got.count == 0) {
    at_end_ = true;
    hung_up_ = got.hung_up;
    return false;
  }
  len_ += got.count;
  return true;
}

InputRecords& detail::input() {
  static InputRecords records;
  return records;
}

namespace {

// The value being collected, bounded by the longest value accepted.
class Value {
 public:
  void push(int c) {
    if (size_ == kMaxValue) fail_read(Failure::syntax_error);
    bytes_[size_++] = static_cast<char>(c);
  }
  void clear() { size_ = 0; }
  [[nodiscard]] std::string_view view() const { return {bytes_.data(), size_}; }

 private:
  std::array<char, kMaxValue> bytes_{};
  std::size_t size_ = 0;
};

bool is_digit(int c) { return c >= '0' && c <= '9'; }
bool is_blank(int c) { return c == ' ' || c == '\t'; }
bool is_exponent_letter(int c) {
  return c == 'D' || c == 'd' || c == 'E' || c == 'e' || c == 'Q' || c == 'q';
}
bool is_sign(int c) { return c == '+' || c == '-'; }

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return is_digit(c); });
}

// What the start of a read found.
enum class Start { value, null_value, slash };

// Starts a fresh record and skips blanks, TABs and empty records up to the
// first character of a value.
Start start_read(InputRecords& in) {
  if (!in.next_record()) fail_input(Failure::end_of_file, in.hung_up());
  for (;;) {
    const int c = in.peek();
    if (c == kEndOfRecord) {
      if (!in.next_record()) fail_input(Failure::end_of_file, in.hung_up());
      continue;
    }
    if (is_blank(c)) {
      in.advance();
      continue;
    }
    if (c == ',') return Start::null_value;
    if (c == '/') return Start::slash;
    return Start::value;
  }
}

// After the "*" of a repeat count: whether a value follows.
Start after_repeat_count(InputRecords& in, std::string_view count) {
  // A count must repeat at least once.
  if (count.find_first_not_of('0') == std::string_view::npos) fail_read(Failure::syntax_error);
  const int c = in.peek();
  if (c == kEndOfRecord || is_blank(c) || c == ',') return Start::null_value;
  if (c == '/') return Start::slash;
  return Start::value;
}

// A quoted value: up to the next delimiter that is not doubled, continued
// over records.
void read_quoted(InputRecords& in, Value& value) {
  const int delimiter = in.peek();
  in.advance();
  for (;;) {
    const int c = in.peek();
    if (c == kEndOfRecord) {
      if (!in.next_record()) fail_input(Failure::end_of_file, in.hung_up());
      continue;
    }
    in.advance();
    if (c == delimiter) {
      if (in.peek() != delimiter) return;
      in.advance();
    }
    value.push(c);
  }
}

bool ends_unquoted_text(int c) {
  return c == kEndOfRecord || is_blank(c) || c == ',' || c == '/' || c == '\0';
}

bool ends_integer_run(int c) {
  return c == kEndOfRecord || is_blank(c) || c == ',' || c == '/' || c == ')' || c == '*';
}

void collect_run(InputRecords& in, Value& value, bool (*ends)(int)) {
  for (int c = in.peek(); !ends(c); c = in.peek()) {
    value.push(c);
    in.advance();
  }
}

// The syntax test of a number in real form; failure 59 where it does not
// pass. A sign among the digits passes here and is refused by conversion.
void check_number_syntax(std::string_view run) {
  std::size_t i = 0;
  bool previous_was_sign = false;
  if (!run.empty() && is_sign(run[0])) {
    previous_was_sign = true;
    i = 1;
  }
  bool mantissa_digit = false;
  bool period = false;
  bool exponent = false;
  for (; i < run.size(); ++i) {
    const char c = run[i];
    const bool sign = is_sign(c);
    if (is_digit(c)) {
      if (!exponent) mantissa_digit = true;
    } else if (c == '.') {
      if (period || exponent) fail_read(Failure::syntax_error);
      period = true;
    } else if (is_exponent_letter(c)) {
      if (exponent || !mantissa_digit) fail_read(Failure::syntax_error);
      exponent = true;
    } else if (sign) {
      if (previous_was_sign) fail_read(Failure::syntax_error);
    } else {
      fail_read(Failure::syntax_error);
    }
    previous_was_sign = sign;
  }
  if (!mantissa_digit) fail_read(Failure::syntax_error);
}

// Whether a run that passed the syntax test is a real number: an optional
// sign, digits with at most one period, and an optional exponent of a
// letter, an optional sign and at least one digit.
bool is_real_form(std::string_view run) {
  std::size_t i = 0;
  if (i < run.size() && is_sign(run[i])) ++i;
  std::size_t digits = 0;
  while (i < run.size() && is_digit(run[i])) ++i, ++digits;
  if (i < run.size() && run[i] == '.') {
    ++i;
    while (i < run.size() && is_digit(run[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i == run.size()) return true;
  if (!is_exponent_letter(run[i])) return false;
  ++i;
  if (i < run.size() && is_sign(run[i])) ++i;
  const std::size_t exponent_start = i;
  while (i < run.size() && is_digit(run[i])) ++i;
  return i == run.size() && i > exponent_start;
}

std::int32_t convert_whole(std::string_view run) {
  const bool negative = run[0] == '-';
  if (is_sign(run[0])) run.remove_prefix(1);
  constexpr std::int64_t kLimit = std::int64_t{1} << 31;
  std::int64_t magnitude = 0;
  for (const char c : run) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > kLimit) fail_read(Failure::conversion_error);
  }
  if (!negative && magnitude == kLimit) fail_read(Failure::conversion_error);
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

// Whether a number in real form (exponent letter "e") lies below one in
// magnitude: the place of its first significant digit plus its exponent is
// negative. Tells a number too small for a double from one too large.
bool below_one(std::string_view number) {
  if (!number.empty() && is_sign(number[0])) number.remove_prefix(1);
  const std::size_t e = number.find('e');
  const std::string_view mantissa = number.substr(0, e);
  std::int64_t exponent = 0;
  if (e != std::string_view::npos) {
    std::string_view digits = number.substr(e + 1);
    const bool negative = !digits.empty() && digits[0] == '-';
    if (!digits.empty() && is_sign(digits[0])) digits.remove_prefix(1);
    constexpr std::int64_t kFar = 1'000'000'000;  // far beyond any double
    for (const char c : digits) exponent = std::min(exponent * 10 + (c - '0'), kFar);
    if (negative) exponent = -exponent;
  }
  const auto period = static_cast<std::int64_t>(std::min(mantissa.find('.'), mantissa.size()));
  const std::size_t first_digit = mantissa.find_first_of("123456789");
  if (first_digit == std::string_view::npos) return true;
  const auto first = static_cast<std::int64_t>(first_digit);
  const std::int64_t place = first < period ? period - first - 1 : period - first;
  return place + exponent < 0;
}

// A real number truncated toward zero; outside the 32-bit range it is a
// conversion error like a whole number would be. A number too small for a
// double truncates to 0 like any other below one.
std::int32_t convert_real(std::string_view run) {
  // Room for the longest value and the NUL that strtod stops at. The syntax
  // has been checked: what strtod would take beyond it (hexadecimal, "inf",
  // "nan", blanks) never gets here, and in the C locale that the programs
  // keep the period is the decimal point.
  std::array<char, kMaxValue + 1> text{};
  std::size_t n = 0;
  for (const char c : run) {
    if (n == 0 && c == '+') continue;
    text[n++] = is_exponent_letter(c) ? 'e' : c;
  }
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text.data(), &end);
  const bool out_of_range = errno == ERANGE;
  if (out_of_range && end == text.data() + n && below_one({text.data(), n})) return 0;
  if (out_of_range || end != text.data() + n || !std::isfinite(value)) {
    fail_read(Failure::conversion_error);
  }
  const double truncated = std::trunc(value);
  if (truncated < -2147483648.0 || truncated > 2147483647.0) fail_read(Failure::conversion_error);
  return static_cast<std::int32_t>(truncated);
}

std::int32_t convert_integer(std::string_view run) {
  if (!run.empty()) {
    const char first = run[0];
    const char second = run.size() > 1 ? run[1] : '\0';
    auto truth = [](char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; };
    if (truth(first)) return first == 'T' || first == 't' ? -1 : 0;
    if (first == '.' && truth(second)) return second == 'T' || second == 't' ? -1 : 0;
  }
  const std::size_t sign = !run.empty() && is_sign(run[0]) ? 1 : 0;
  if (all_digits(run.substr(sign))) return convert_whole(run);
  check_number_syntax(run);
  if (!is_real_form(run)) fail_read(Failure::conversion_error);
  return convert_real(run);
}

}  // namespace

void READ_FREE(std::span<char> variable) {
  InputRecords& in = input();
  Start start = start_read(in);
  if (start != Start::value) return;

  Value value;
  if (is_digit(in.peek())) {
    for (int c = in.peek(); is_digit(c); c = in.peek()) {
      value.push(c);
      in.advance();
    }
    if (in.peek() == '*') {
      in.advance();
      start = after_repeat_count(in, value.view());
      if (start != Start::value) return;
      value.clear();
      const int c = in.peek();
      if (c != '\'' && c != '"') fail_read(Failure::syntax_error);
    }
  }
  const int c = in.peek();
  if (value.view().empty() && (c == '\'' || c == '"')) {
    read_quoted(in, value);
  } else {
    collect_run(in, value, ends_unquoted_text);
  }

  const std::string_view v = value.view();
  const std::size_t n = std::min(v.size(), variable.size());
  std::memcpy(variable.data(), v.data(), n);
  std::memset(variable.data() + n, ' ', variable.size() - n);
}

void READ_FREE(std::int32_t& variable) {
  InputRecords& in = input();
  Start start = start_read(in);
  if (start != Start::value) return;

  Value value;
  collect_run(in, value, ends_integer_run);
  if (in.peek() == '*' && all_digits(value.view())) {
    in.advance();
    start = after_repeat_count(in, value.view());
    if (start != Start::value) return;
    value.clear();
    collect_run(in, value, ends_integer_run);
  }
  variable = convert_integer(value.view());
}

}  // namespace dotra::record_io
