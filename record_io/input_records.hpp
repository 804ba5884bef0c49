// The standard input stream as a sequence of records, which READ_FREE reads
// its values from: internal to the record library.
#pragma once

#include <array>
#include <cstddef>

namespace dotra::record_io::detail {

// The standard input stream as a sequence of records; its member functions
// are read_free.cpp's.
class InputRecords {
 public:
  // Starts a new record, discarding whatever is left of the current one.
  // Returns false at the end of input: no more bytes, or a record that is
  // the single byte Ctrl-Z.
  bool next_record();
  // The next byte of the current record, or the end of the record (-1).
  int peek();
  // Steps over the byte that peek() returned.
  void advance() { ++pos_; }
  // Whether the input ended because its terminal has hung up.
  bool hung_up() const { return hung_up_; }

 private:
  // Whether the record ends at lookahead position k: end of input, a line
  // feed, or a carriage return directly before a line feed.
  bool record_ends_at(std::size_t k);
  void skip_rest_of_record();
  // The byte k places ahead, or -1 at the end of input.
  int byte_at(std::size_t k);
  // Reads more bytes behind those not yet consumed. False at end of input.
  bool fill();

  std::array<char, 64 * 1024> buffer_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
  bool at_end_ = false;
  bool hung_up_ = false;  // the end was a terminal that has hung up
  bool in_record_ = false;
};

// The input records of the process, read from the first READ_FREE on.
InputRecords& input();

}  // namespace dotra::record_io::detail
