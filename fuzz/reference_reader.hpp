// A second reader of free-form input, for the fuzz targets to hold the
// library's READ_FREE against. It is deliberately plain: the input is one
// string, records are cut from it one at a time, every rule is a few lines
// of the plainest code, and nothing is buffered or skipped ahead. It is slow
// and shares no code with the library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dotra::fuzz::reference {

// Standard input as records, one after the other.
class Input {
 public:
  explicit Input(std::string_view bytes) : bytes_(bytes) {}

  // The next record: the bytes up to a line feed, without a carriage return
  // just before it. False at the end of input: no bytes left, or a record
  // that is the single byte 0x1A.
  bool next_record(std::string& record);

 private:
  std::string_view bytes_;
  std::size_t position_ = 0;
};

// The outcome of one read.
struct Outcome {
  int failure = 0;        // the failure number; 0 when the read completed
  bool assigned = false;  // whether it assigned a value (else the variable keeps its content)
  std::string text;       // the value, for a text
  std::int32_t integer = 0;
};

// Failure 39: a read that the system refused.
inline constexpr int kReadError = 39;

// Whether a read may end in this failure (24, 39, 59 or 64).
bool is_read_failure(int failure);

// The report line of a read failure, CR LF included.
std::string report_line(int failure);

// One read into a text variable: the value's characters, before they are
// blank-padded or cut to the variable's length.
Outcome read_text(Input& input);

// One read into a 32-bit integer.
Outcome read_integer(Input& input);

}  // namespace dotra::fuzz::reference
