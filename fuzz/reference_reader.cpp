#include "reference_reader.hpp"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace dotra::fuzz::reference {
namespace {

constexpr std::size_t kMaxValue = 2049;
constexpr int kEndOfFile = 24;
constexpr int kSyntax = 59;
constexpr int kConversion = 64;

// The failures a read may end in, with their report texts: typed out here,
// not taken from the library's table, so that a wrong number or text there
// shows as a difference.
struct ReadFailure {
  int number;
  const char* text;
};
constexpr ReadFailure kReadFailures[] = {
    {kEndOfFile, "end-of-file during read"},
    {kReadError, "error during read"},
    {kSyntax, "list-directed I/O syntax error"},
    {kConversion, "input conversion error"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_sign(char c) { return c == '+' || c == '-'; }
bool is_exponent_letter(char c) {
  return c == 'D' || c == 'E' || c == 'Q' || c == 'd' || c == 'e' || c == 'q';
}
bool is_quote(char c) { return c == '\'' || c == '"'; }

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (!is_digit(c)) return false;
  }
  return true;
}

bool all_zeros(std::string_view s) {
  for (const char c : s) {
    if (c != '0') return false;
  }
  return true;
}

Outcome failed(int number) {
  Outcome o;
  o.failure = number;
  return o;
}

Outcome kept() { return {}; }

Outcome text_value(std::string value) {
  Outcome o;
  o.assigned = true;
  o.text = std::move(value);
  return o;
}

Outcome integer_value(std::int32_t value) {
  Outcome o;
  o.assigned = true;
  o.integer = value;
  return o;
}

// How every read starts: a fresh record, then blanks and TABs passed over,
// across records. False at the end of input.
bool first_character(Input& input, std::string& record, std::size_t& i) {
  if (!input.next_record(record)) return false;
  i = 0;
  for (;;) {
    while (i < record.size() && is_blank(record[i])) ++i;
    if (i < record.size()) return true;
    if (!input.next_record(record)) return false;
    i = 0;
  }
}

// A quoted value whose opening delimiter is record[i].
Outcome quoted(Input& input, std::string& record, std::size_t i) {
  const char delimiter = record[i];
  ++i;
  std::string value;
  for (;;) {
    if (i == record.size()) {
      // The line end adds nothing; the value goes on with the next record.
      if (!input.next_record(record)) return failed(kEndOfFile);
      i = 0;
      continue;
    }
    char c = record[i];
    if (c == delimiter) {
      const bool doubled = i + 1 < record.size() && record[i + 1] == delimiter;
      if (!doubled) return text_value(value);
      ++i;  // the pair stands for one delimiter
    }
    value += c;
    if (value.size() > kMaxValue) return failed(kSyntax);
    ++i;
  }
}

// Repeat counts that the library refuses, where the rules leave it open: a
// count of 0; and a count of more than 2049 digits, whose digits it takes
// like the characters of a value, as they are until the "*" shows them to
// be a count.
bool refused_count(std::string_view digits) {
  return all_zeros(digits) || digits.size() > kMaxValue;
}

// The lax first test of a number: only digits, signs, one period and one
// exponent letter after a digit; no sign directly after a sign; a digit
// somewhere. What passes may still be refused by the conversion.
bool passes_syntax(std::string_view run) {
  bool digit = false;
  bool period = false;
  bool exponent = false;
  bool after_sign = false;
  for (const char c : run) {
    const bool sign = is_sign(c);
    if (is_digit(c)) {
      digit = true;
    } else if (sign) {
      if (after_sign) return false;
    } else if (c == '.') {
      if (period || exponent) return false;
      period = true;
    } else if (is_exponent_letter(c)) {
      if (exponent || !digit) return false;
      exponent = true;
    } else {
      return false;
    }
    after_sign = sign;
  }
  return digit;
}

// An optional sign followed by digits and nothing else.
bool is_whole_number(std::string_view run) {
  if (!run.empty() && is_sign(run[0])) run.remove_prefix(1);
  return all_digits(run);
}

// An optional sign, digits with at most one period among them (at least one
// digit), then an optional exponent letter with an optional sign and
// digits; a period or an exponent must be there.
bool is_real_form(std::string_view run) {
  std::size_t i = 0;
  if (i < run.size() && is_sign(run[i])) ++i;
  std::size_t digits = 0;
  bool period = false;
  for (; i < run.size(); ++i) {
    if (is_digit(run[i])) {
      ++digits;
    } else if (run[i] == '.' && !period) {
      period = true;
    } else {
      break;
    }
  }
  if (digits == 0) return false;
  if (i == run.size()) return period;
  if (!is_exponent_letter(run[i])) return false;
  ++i;
  if (i < run.size() && is_sign(run[i])) ++i;
  return all_digits(run.substr(i));
}

constexpr double kLowest = -2147483648.0;
constexpr double kHighest = 2147483647.0;

Outcome whole_number(std::string_view run) {
  const bool negative = run[0] == '-';
  if (is_sign(run[0])) run.remove_prefix(1);
  // Exact, saturated far outside the range.
  std::int64_t magnitude = 0;
  for (const char c : run) {
    magnitude = magnitude * 10 + (c - '0');
    if (magnitude > (std::int64_t{1} << 40)) magnitude = std::int64_t{1} << 40;
  }
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value < -2147483648LL || value > 2147483647LL) return failed(kConversion);
  return integer_value(static_cast<std::int32_t>(value));
}

Outcome real_number(std::string_view run) {
  // The same number in the form strtod reads: the exponent letter as "e".
  std::string form;
  for (const char c : run) form += is_exponent_letter(c) ? 'e' : c;
  errno = 0;
  char* end = nullptr;
  const double value = std::strtod(form.c_str(), &end);
  if (end != form.c_str() + form.size()) return failed(kConversion);
  const double truncated = std::trunc(value);
  if (!(truncated >= kLowest && truncated <= kHighest)) return failed(kConversion);
  return integer_value(static_cast<std::int32_t>(truncated));
}

// The value proper of an integer read, the run after any repeat count.
Outcome integer_of(std::string_view run) {
  if (run.size() > kMaxValue) return failed(kSyntax);
  if (!run.empty()) {
    const char first = run[0];
    const char second = run.size() > 1 ? run[1] : '\0';
    auto truth = [](char c) { return c == 'T' || c == 't' || c == 'F' || c == 'f'; };
    if (truth(first) || (first == '.' && truth(second))) {
      const char letter = truth(first) ? first : second;
      return integer_value(letter == 'T' || letter == 't' ? -1 : 0);
    }
  }
  if (!passes_syntax(run)) return failed(kSyntax);
  if (is_whole_number(run)) return whole_number(run);
  if (is_real_form(run)) return real_number(run);
  return failed(kConversion);
}

// The run of an integer value from record[i]: up to a blank, TAB, comma,
// slash, ")" or "*", or the end of the record.
std::size_t integer_run_end(const std::string& record, std::size_t i) {
  while (i < record.size()) {
    const char c = record[i];
    if (is_blank(c) || c == ',' || c == '/' || c == ')' || c == '*') break;
    ++i;
  }
  return i;
}

}  // namespace

bool Input::next_record(std::string& record) {
  if (position_ == bytes_.size()) return false;
  const std::size_t lf = bytes_.find('\n', position_);
  if (lf == std::string_view::npos) {
    record = std::string(bytes_.substr(position_));
    position_ = bytes_.size();
  } else {
    record = std::string(bytes_.substr(position_, lf - position_));
    position_ = lf + 1;
    if (!record.empty() && record.back() == '\r') record.pop_back();
  }
  return record != "\x1A";
}

bool is_read_failure(int failure) {
  for (const ReadFailure& known : kReadFailures) {
    if (known.number == failure) return true;
  }
  return false;
}

std::string report_line(int failure) {
  const char* text = "?";
  for (const ReadFailure& known : kReadFailures) {
    if (known.number == failure) text = known.text;
  }
  return "iolib: severe (" + std::to_string(failure) + "): " + text + ", unit -4, file CONIN$\r\n";
}

Outcome read_text(Input& input) {
  std::string record;
  std::size_t i = 0;
  if (!first_character(input, record, i)) return failed(kEndOfFile);
  const char first = record[i];
  if (first == ',' || first == '/') return kept();

  std::size_t j = i;
  while (j < record.size() && is_digit(record[j])) ++j;
  if (j > i && j < record.size() && record[j] == '*') {
    if (refused_count(std::string_view(record).substr(i, j - i))) return failed(kSyntax);
    const std::size_t k = j + 1;
    if (k == record.size()) return kept();
    const char after = record[k];
    if (is_blank(after) || after == ',' || after == '/') return kept();
    if (is_quote(after)) return quoted(input, record, k);
    return failed(kSyntax);
  }
  if (is_quote(first)) return quoted(input, record, i);

  std::string value;
  for (; i < record.size(); ++i) {
    const char c = record[i];
    if (is_blank(c) || c == ',' || c == '/' || c == '\0') break;
    value += c;
    if (value.size() > kMaxValue) return failed(kSyntax);
  }
  return text_value(value);
}

Outcome read_integer(Input& input) {
  std::string record;
  std::size_t i = 0;
  if (!first_character(input, record, i)) return failed(kEndOfFile);
  const char first = record[i];
  if (first == ',' || first == '/') return kept();

  std::size_t end = integer_run_end(record, i);
  const std::string_view run = std::string_view(record).substr(i, end - i);
  if (end < record.size() && record[end] == '*' && all_digits(run)) {
    if (refused_count(run)) return failed(kSyntax);
    const std::size_t k = end + 1;
    if (k == record.size()) return kept();
    const char after = record[k];
    if (is_blank(after) || after == ',' || after == '/') return kept();
    end = integer_run_end(record, k);
    return integer_of(std::string_view(record).substr(k, end - k));
  }
  return integer_of(run);
}

}  // namespace dotra::fuzz::reference
