// The charset of a terminal. The programs hold all their text as CP866; a
// terminal shows and sends the charset of the user's locale. Streams on such
// a terminal are converted here, in both directions; every other stream and
// every file carries the CP866 bytes unchanged.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace dotra::platform::posix {

inline constexpr char kProgramCharset[] = "CP866";

// Whether a charset name, as the locale gives it, is CP866.
bool is_cp866(std::string_view charset);

// The locale variables as the environment holds them, nullptr for one that
// is not set.
struct LocaleVariables {
  const char* lc_all = nullptr;
  const char* lc_ctype = nullptr;
  const char* lang = nullptr;
};
LocaleVariables locale_variables();

// The charset of a terminal under these variables. The locale that rules
// the character type (LC_ALL, else LC_CTYPE, else LANG; an empty one counts
// as not set) gives its codeset when it is installed, and names it when it
// is not: "en_US.UTF-8" gives UTF-8, "ru_RU.KOI8-R@x" KOI8-R. A terminal is
// taken as UTF-8 in the C and POSIX locales, with no locale set, and when
// the name holds no codeset or one that iconv does not know. Neither the
// process's locale nor its environment is touched.
std::string terminal_charset(const LocaleVariables& variables);

// Converts text from one charset into another, chunk by chunk, with iconv.
// A character that the target charset lacks becomes one replacement; a byte
// that begins no valid sequence becomes one replacement; a sequence cut off
// at the end of a chunk is held back and joined with the start of the next
// one.
class CharsetConverter {
 public:
  // nullptr when iconv knows one of the two charsets not. The replacement
  // is given in the target charset.
  static std::unique_ptr<CharsetConverter> open(const std::string& to, const std::string& from,
                                                std::string replacement);
  ~CharsetConverter();
  CharsetConverter(const CharsetConverter&) = delete;
  CharsetConverter& operator=(const CharsetConverter&) = delete;

  // Converts a chunk and appends the result to out.
  void feed(std::string_view chunk, std::string& out);

  // The input has ended: every held byte becomes a replacement, and the target's
  // shift state, if it has one, is brought back to the initial state.
  void finish(std::string& out);

  // A whole text, nothing held before or after.
  std::string convert(std::string_view text);

 private:
  struct Descriptors;
  CharsetConverter(std::unique_ptr<Descriptors> descriptors, std::string replacement);

  // The length of the valid character at the start of text, or 0 when the
  // text starts with a broken byte.
  std::size_t character_length(std::string_view text);

  std::unique_ptr<Descriptors> descriptors_;
  std::string replacement_;
  std::string held_;  // the start of a cut-off sequence
};

// What a terminal of the charset sends, into CP866: a character that CP866
// lacks, and each broken byte, becomes kUnheldCharacter.
std::unique_ptr<CharsetConverter> open_from_terminal(const std::string& charset);

// What the programs print, into the terminal's charset: a character that
// the charset lacks becomes "?".
std::unique_ptr<CharsetConverter> open_to_terminal(const std::string& charset);

// What a terminal sends, converted into CP866 read by read.
class TerminalInput {
 public:
  // The read of the terminal itself: the count, 0 at the end of input, or
  // -1 with the system's error code in *error.
  using RawRead = std::function<long(char* data, std::size_t size, int* error)>;

  explicit TerminalInput(std::unique_ptr<CharsetConverter> to_program);

  // Hands out at most size converted bytes, as read() of the system does.
  // Returns 0 only at the end of input, never for a read that brought just
  // part of a character; converted bytes that did not fit wait for the next
  // call, and so does the end of input that came after them.
  long read(char* data, std::size_t size, int* error, const RawRead& raw);

 private:
  std::unique_ptr<CharsetConverter> converter_;
  std::string converted_;     // converted bytes of the latest reads
  std::size_t handed_ = 0;    // how many of them are handed out
  bool end_waiting_ = false;  // the end of input came behind them
  std::string chunk_;         // the terminal's bytes of one read
};

// What the programs write to a terminal, converted whole, write by write.
class TerminalOutput {
 public:
  explicit TerminalOutput(std::unique_ptr<CharsetConverter> from_program);
  std::string convert(std::string_view text);

 private:
  std::mutex mutex_;  // the report of a control event comes on a thread of its own
  std::unique_ptr<CharsetConverter> converter_;
};

}  // namespace dotra::platform::posix
