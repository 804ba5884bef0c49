// Charset conversion for terminals, with the iconv of the C library.
#include "platform/linux/terminal_charset.hpp"

#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/system.hpp"

namespace dotra::platform::posix {
namespace {

// Picks a terminal's charset from the locale variables and converts text between it and the
// program's charset through iconv. Input runs from a raw read through the converter into a buffer
// that serves the caller, and a character cut off at the end of a chunk is held until the next
// one. Output is converted a whole text at a time, under a lock. What cannot be converted becomes
// a replacement, so neither direction reports a conversion error.
const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kConversionFailed = static_cast<std::size_t>(-1);

// Every charset of a locale contains ASCII.
constexpr char kShownReplacement[] = "?";

// What a terminal is taken to be when the locale tells nothing better.
constexpr char kDefaultCharset[] = "UTF-8";

// Decodes single characters to tell one that the target lacks (one
// replacement) from a broken byte (one replacement per byte).
constexpr char kCharacterCharset[] = "UTF-32LE";

}  // namespace

// Owns both descriptors. The checks let a half-opened pair be destroyed, since iconv_close must
// not be given the failed value.
struct CharsetConverter::Descriptors {
  iconv_t convert = kNoDescriptor;
  iconv_t decode = kNoDescriptor;
  ~Descriptors() {
    if (convert != kNoDescriptor) iconv_close(convert);
    if (decode != kNoDescriptor) iconv_close(decode);
  }
};

// Case does not matter: "ibm866" is raised to "IBM866" and matches.
bool is_cp866(std::string_view charset) {
  std::string name(charset);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return name == "CP866" || name == "IBM866" || name == "866" || name == "CSIBM866";
}

namespace {

// An empty variable counts as unset, so the next one in order gets its turn.
const char* set_or_null(const char* value) {
  return value != nullptr && *value != '\0' ? value : nullptr;
}

// The codeset part of a locale name: between the first "." and the "@" of
// a modifier. Empty when the name has none.
std::string codeset_in_name(std::string_view name) {
  const std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view codeset = name.substr(dot + 1);
  return std::string(codeset.substr(0, codeset.find('@')));
}

// Both directions are tried, because input converts from the charset and output converts to it.
bool iconv_knows(const std::string& charset) {
  for (const auto& [to, from] :
       {std::pair{charset.c_str(), kProgramCharset}, std::pair{kProgramCharset, charset.c_str()}}) {
    const iconv_t descriptor = ::iconv_open(to, from);
    if (descriptor == kNoDescriptor) return false;
    ::iconv_close(descriptor);
  }
  return true;
}

}  // namespace

LocaleVariables locale_variables() {
  return {::getenv("LC_ALL"), ::getenv("LC_CTYPE"), ::getenv("LANG")};
}

// With LC_ALL empty, LC_CTYPE unset and LANG "ru_RU.KOI8-R", LANG rules.
std::string terminal_charset(const LocaleVariables& variables) {
  const char* ruling = set_or_null(variables.lc_all);
  if (ruling == nullptr) ruling = set_or_null(variables.lc_ctype);
  if (ruling == nullptr) ruling = set_or_null(variables.lang);
  if (ruling == nullptr) return kDefaultCharset;
  const std::string_view name = ruling;
  // Whatever the C locale's codeset says, a terminal that shows ASCII alone
  // is rare, and a "?" for every Russian letter helps nobody.
  if (name == "C" || name == "POSIX") return kDefaultCharset;
  std::string charset;
  // A separate locale object answers the question without changing the locale of the process. When
  // the locale is not installed, the codeset is read from its name instead.
  if (const locale_t installed = ::newlocale(LC_CTYPE_MASK, ruling, nullptr)) {
    // Copied before freelocale, as the text belongs to the locale object.
    charset = ::nl_langinfo_l(CODESET, installed);
    ::freelocale(installed);
  } else {
    charset = codeset_in_name(name);
  }
  if (charset.empty() || !iconv_knows(charset)) return kDefaultCharset;
  return charset;
}

std::unique_ptr<CharsetConverter> CharsetConverter::open(const std::string& to,
                                                         const std::string& from,
                                                         std::string replacement) {
  auto descriptors = std::make_unique<Descriptors>();
  descriptors->convert = ::iconv_open(to.c_str(), from.c_str());
  descriptors->decode = ::iconv_open(kCharacterCharset, from.c_str());
  // Returning here also closes the one descriptor that did open, through the destructor of
  // Descriptors.
  if (descriptors->convert == kNoDescriptor || descriptors->decode == kNoDescriptor) {
    return nullptr;
  }
  return std::unique_ptr<CharsetConverter>(
      new CharsetConverter(std::move(descriptors), std::move(replacement)));
}

CharsetConverter::CharsetConverter(std::unique_ptr<Descriptors> descriptors,
                                   std::string replacement)
    : descriptors_(std::move(descriptors)), replacement_(std::move(replacement)) {}

// Defined here because the unique_ptr needs Descriptors to be a complete type.
CharsetConverter::~CharsetConverter() = default;

// Appends to out and may keep an unfinished character in held_, so the last chunk has to be
// followed by finish.
void CharsetConverter::feed(std::string_view chunk, std::string& out) {
  std::string input = std::move(held_);
  held_.clear();
  input.append(chunk);
  char* in = input.data();
  std::size_t in_left = input.size();
  std::array<char, 4096> buffer{};
  while (in_left > 0) {
    char* produced = buffer.data();
    std::size_t room = buffer.size();
    const std::size_t result = ::iconv(descriptors_->convert, &in, &in_left, &produced, &room);
    out.append(buffer.data(), static_cast<std::size_t>(produced - buffer.data()));
    if (result != kConversionFailed) break;
    const int error = errno;
    // The buffer is full, its contents are already in out, and iconv has moved in and in_left on,
    // so the next round resumes there.
    if (error == E2BIG) continue;
    // The input ends inside a character. For UTF-8, a lone D0 is held, and a chunk starting with
    // 9F then completes it.
    if (error == EINVAL) {
      held_.assign(in, in_left);
      break;
    }
    // EILSEQ: a character that the target lacks, or a broken byte.
    const std::size_t length = character_length({in, in_left});
    // At least one byte is skipped, or the loop would never end on a broken one.
    const std::size_t skipped = length > 0 ? length : 1;
    out += replacement_;
    in += skipped;
    in_left -= skipped;
  }
}

// Bytes still held can no longer be completed, and each becomes one replacement. The iconv call
// with null input then writes any closing shift sequence and resets the descriptor for the next
// text.
void CharsetConverter::finish(std::string& out) {
  for (std::size_t i = 0; i < held_.size(); ++i) out += replacement_;
  held_.clear();
  std::array<char, 64> buffer{};
  char* produced = buffer.data();
  std::size_t room = buffer.size();
  (void)::iconv(descriptors_->convert, nullptr, nullptr, &produced, &room);
  out.append(buffer.data(), static_cast<std::size_t>(produced - buffer.data()));
}

std::string CharsetConverter::convert(std::string_view text) {
  std::string out;
  feed(text, out);
  finish(out);
  return out;
}

// Gives the byte length of the first character, or 0 when it cannot be decoded. The descriptor is
// reset first, since the previous call may have left it in the middle of a text.
std::size_t CharsetConverter::character_length(std::string_view text) {
  (void)::iconv(descriptors_->decode, nullptr, nullptr, nullptr, nullptr);
  std::string input(text);
  char* in = input.data();
  std::size_t in_left = input.size();
  // Four bytes is one UTF-32 character, so iconv stops after the first. For E2 82 AC 41 in UTF-8
  // one byte is left over, and the length is 4 - 1 = 3.
  std::array<char, 4> character{};  // room for exactly one
  char* produced = character.data();
  std::size_t room = character.size();
  (void)::iconv(descriptors_->decode, &in, &in_left, &produced, &room);
  if (room != 0) return 0;
  return input.size() - in_left;
}

std::unique_ptr<CharsetConverter> open_from_terminal(const std::string& charset) {
  return CharsetConverter::open(kProgramCharset, charset, std::string(1, kUnheldCharacter));
}

std::unique_ptr<CharsetConverter> open_to_terminal(const std::string& charset) {
  return CharsetConverter::open(charset, kProgramCharset, kShownReplacement);
}

TerminalInput::TerminalInput(std::unique_ptr<CharsetConverter> to_program)
    : converter_(std::move(to_program)) {}

// Returns the bytes handed over, 0 at the end of input, or the negative result of raw. A size of 0
// also gives 0, without reading.
long TerminalInput::read(char* data, std::size_t size, int* error, const RawRead& raw) {
  if (size == 0) return 0;
  // Repeats while a chunk yields nothing, as when it holds only part of a character, because
  // returning 0 would look like the end of input.
  while (handed_ == converted_.size()) {
    converted_.clear();
    handed_ = 0;
    // The end was met by an earlier call that had replacements to deliver first. It is reported
    // once, and a later call reads again.
    if (end_waiting_) {
      end_waiting_ = false;
      return 0;
    }
    // Room for a few whole characters even when the caller asks for one byte.
    chunk_.resize(std::max<std::size_t>(size, 64));
    const long n = raw(chunk_.data(), chunk_.size(), error);
    if (n < 0) return n;
    if (n == 0) {
      converter_->finish(converted_);
      if (converted_.empty()) return 0;
      end_waiting_ = true;  // after the held bytes, as replacements
      break;
    }
    converter_->feed({chunk_.data(), static_cast<std::size_t>(n)}, converted_);
  }
  // What does not fit stays for later calls: with size 1 and five converted bytes, five calls are
  // served by one raw read.
  const std::size_t count = std::min(size, converted_.size() - handed_);
  std::memcpy(data, converted_.data() + handed_, count);
  handed_ += count;
  return static_cast<long>(count);
}

TerminalOutput::TerminalOutput(std::unique_ptr<CharsetConverter> from_program)
    : converter_(std::move(from_program)) {}

std::string TerminalOutput::convert(std::string_view text) {
  // The converter keeps state while it works, so two threads must not use it at once. The lock
  // covers the conversion only, not the writing of the result.
  const std::lock_guard lock(mutex_);
  return converter_->convert(text);
}

}  // namespace dotra::platform::posix
