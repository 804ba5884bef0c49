// The standard input stream as a sequence of records, which READ_FREE reads
// its values from: internal to the record library.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "platform/system.hpp"
#include "record_io/failure.hpp"
#include "record_io/record_io.hpp"
#include "units.hpp"

namespace dotra::record_io::detail {

inline constexpr std::string_view kConsoleIn = "CONIN$";
inline constexpr int kEndOfRecord = -1;
inline constexpr char kCtrlZ = 0x1A;

// The end of the input, or a read that failed: on a terminal that has hung
// up, that is the closed window.
[[noreturn]] inline void fail_input(Failure failure, bool hung_up) {
  detail::fail_on(hung_up, failure, kDefaultInput, kConsoleIn);
}

// The standard input stream as a sequence of records.
class InputRecords {
 public:
  // Starts a new record, discarding whatever is left of the current one.
  // Returns false at the end of input: no more bytes, or a record that is
  // the single byte Ctrl-Z.
  bool next_record() {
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

  // The next byte of the current record, or kEndOfRecord.
  int peek() {
    if (!in_record_) return kEndOfRecord;
    if (record_ends_at(0)) return kEndOfRecord;
    return byte_at(0);
  }

  // Steps over the byte that peek() returned.
  void advance() { ++pos_; }

  // Whether the input ended because its terminal has hung up.
  bool hung_up() const { return hung_up_; }

 private:
  // Whether the record ends at lookahead position k: end of input, a line
  // feed, or a carriage return directly before a line feed.
  bool record_ends_at(std::size_t k) {
    const int b = byte_at(k);
    if (b < 0 || b == '\n') return true;
    return b == '\r' && byte_at(k + 1) == '\n';
  }

  void skip_rest_of_record() {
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

  // The byte k places ahead, or -1 at the end of input.
  int byte_at(std::size_t k) {
    while (pos_ + k >= len_) {
      if (!fill()) return -1;
    }
    return static_cast<unsigned char>(buffer_[pos_ + k]);
  }

  // Reads more bytes behind those not yet consumed. False at end of input.
  bool fill() {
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
