// A whole run of the Decoder, driven by arbitrary bytes as standard input:
// the layout answers and the code lines. The run ends only when a read
// fails, so besides crashes it checks that it ends with one of the read's
// failures, and that every pass prints exactly one character per collected
// code, the same ones to the console and to the transcript: the character
// that the code table's row for that code gives in the chosen layout, as
// the table below, typed out here, has it. Every echo record, of a code
// line or of a layout answer, holds 79 characters after its blank but the
// last, which holds the rest.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "decoder/dotra_in.hpp"
#include "decoder/testing.hpp"
#include "harness.hpp"
#include "support/dialogue.hpp"
#include "support/morse_tables.hpp"
#include "support/text.hpp"

namespace {

using dotra::fuzz::Run;

const std::string kBlankRecord = " \r\n";

// The character printed for one code as the line holds it: its blanks add
// nothing; a code that no row has prints "*".
char decoded(std::string_view code, bool latin) {
  std::string marks;
  for (const char c : code) {
    if (c != ' ') marks += c;
  }
  for (const auto& row : dotra::testing::kCodeTable) {
    if (row.marks == marks) return dotra::testing::cp866_letter(latin ? row.latin : row.russian);
  }
  return '*';
}

// What the line's codes print, code by code as the "|" cut them.
std::string decoded_line(std::string_view line, bool latin) {
  std::string characters;
  while (!line.empty()) {
    const std::size_t bar = line.find('|');
    characters += decoded(line.substr(0, bar), latin);
    line = bar == std::string_view::npos ? std::string_view{} : line.substr(bar + 1);
  }
  return characters;
}

// The writes of one pass, from its code prompt on unit 0 up to the next.
struct Pass {
  std::vector<std::string_view> err;
  std::vector<std::string_view> file;
};

// The code prompt's record.
const std::string& prompt() {
  static const std::string record = dotra::testing::dialogue::code_prompt() + "\r\n";
  return record;
}

std::vector<Pass> passes_of(const Run& run) {
  std::vector<Pass> passes;
  for (const auto& [handle, bytes] : run.writes) {
    if (handle == dotra::fuzz::kErrHandle && bytes == prompt()) passes.emplace_back();
    if (passes.empty()) continue;
    if (handle == dotra::fuzz::kErrHandle) passes.back().err.push_back(bytes);
    if (handle == dotra::fuzz::kFileHandle) passes.back().file.push_back(bytes);
  }
  return passes;
}

// How many codes the rule collects from a code line: one before every "|",
// and one for the rest behind the last "|" unless that rest is empty.
std::size_t codes_in(std::string_view line) {
  if (line.empty()) return 0;
  const auto bars = static_cast<std::size_t>(std::count(line.begin(), line.end(), '|'));
  return line.back() == '|' ? bars : bars + 1;
}

// The characters SIMBOL wrote: every write of a single byte (each record
// holds at least a blank and its end).
std::string characters_in(const std::vector<std::string_view>& writes) {
  std::string characters;
  for (const std::string_view w : writes) {
    if (w.size() == 1) characters += w;
  }
  return characters;
}

using Writes = std::vector<std::string_view>;

// The text of an echo's records, each checked: a blank, 79 characters in
// every record but the last, which holds the rest, and the line end.
std::string echoed(Writes::const_iterator first, Writes::const_iterator last) {
  DOTRA_FUZZ_CHECK(first != last);
  std::string text;
  for (auto record = first; record != last; ++record) {
    DOTRA_FUZZ_CHECK(record->size() >= 3 && record->size() <= 82);
    if (record + 1 != last) DOTRA_FUZZ_CHECK_EQ(record->size(), std::size_t{82});
    DOTRA_FUZZ_CHECK_EQ(record->front(), ' ');
    DOTRA_FUZZ_CHECK_EQ(record->substr(record->size() - 2), "\r\n");
    text += record->substr(1, record->size() - 3);
  }
  return text;
}

// The transcript of the layout questions, up to the first code prompt:
// each answer's echo records after the question, two blank records, and
// for a rejected answer the error message and a blank record.
void check_answers(const Writes& file) {
  static const std::string question = dotra::testing::dialogue::layout_question();
  static const std::string rejected = " " + dotra::testing::dialogue::layout_error() + "\r\n";
  auto at = std::find(file.begin(), file.end(), question);
  while (at != file.end()) {
    auto next = std::find(at + 1, file.end(), question);
    auto end = next != file.end() ? next : std::find(at + 1, file.end(), prompt());
    // A run that ended in the read has no echo for its last question.
    if (end == at + 1 && next == file.end()) return;
    if (end - at >= 3 && end[-2] == rejected && end[-1] == kBlankRecord) end -= 2;
    DOTRA_FUZZ_CHECK(end - at >= 4);
    DOTRA_FUZZ_CHECK_EQ(end[-1], kBlankRecord);
    DOTRA_FUZZ_CHECK_EQ(end[-2], kBlankRecord);
    echoed(at + 1, end - 2);
    at = next;
  }
}

void check_pass(const Pass& pass, bool latin) {
  // Transcript: the prompt, the echo records, the characters, two blank records.
  DOTRA_FUZZ_CHECK(pass.file.size() >= 4);
  const auto first_character = std::find_if(pass.file.begin() + 1, pass.file.end(),
                                            [](std::string_view w) { return w.size() == 1; });
  const auto echo_end = first_character != pass.file.end() ? first_character : pass.file.end() - 2;
  DOTRA_FUZZ_CHECK(echo_end > pass.file.begin() + 1);
  const std::string line = echoed(pass.file.begin() + 1, echo_end);
  DOTRA_FUZZ_CHECK_EQ(pass.file.end()[-1], kBlankRecord);
  DOTRA_FUZZ_CHECK_EQ(pass.file.end()[-2], kBlankRecord);

  const std::string in_file = characters_in(pass.file);
  DOTRA_FUZZ_CHECK_EQ(in_file.size(), codes_in(line));
  DOTRA_FUZZ_CHECK_EQ(in_file, decoded_line(line, latin));
  // Console: the prompt, the same characters, two blank records.
  DOTRA_FUZZ_CHECK_EQ(characters_in(pass.err), in_file);
  DOTRA_FUZZ_CHECK_EQ(pass.err.size(), in_file.size() + 3);
  DOTRA_FUZZ_CHECK_EQ(pass.err.end()[-1], kBlankRecord);
  DOTRA_FUZZ_CHECK_EQ(pass.err.end()[-2], kBlankRecord);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Every input starts a fresh program: the texts hold NULs again.
  dotra::decoder::reset_for_testing();
  const Run run = dotra::fuzz::run(input, {}, [] { dotra::decoder::DOTRA_IN(); });

  // The Decoder never stops by itself: a read ended it, with nothing but
  // the program's own texts and characters on unit 0 before the report.
  const std::string_view err_before = std::string_view(run.err).substr(0, run.err.find("iolib: "));
  dotra::fuzz::check_read_failure(run, err_before, {});

  const std::vector<Pass> passes = passes_of(run);
  Writes file;
  for (const auto& [handle, bytes] : run.writes) {
    if (handle == dotra::fuzz::kFileHandle) file.push_back(bytes);
  }
  check_answers(file);
  bool latin = false;
  if (!passes.empty()) {
    // The accepted answer's echo record comes before two blank records and
    // the first pass's code prompt.
    const auto first_prompt = std::find(file.begin(), file.end(), prompt());
    DOTRA_FUZZ_CHECK(first_prompt - file.begin() >= 3);
    const std::string_view answer = first_prompt[-3];
    DOTRA_FUZZ_CHECK(answer == " e\r\n" || answer == " E\r\n" || answer == " r\r\n" ||
                     answer == " R\r\n");
    latin = answer == " e\r\n" || answer == " E\r\n";
  }
  // Every pass but the last ran whole; the last one ended in its read.
  for (std::size_t i = 0; i + 1 < passes.size(); ++i) check_pass(passes[i], latin);
  if (!passes.empty()) {
    DOTRA_FUZZ_CHECK_EQ(passes.back().file.size(), std::size_t{1});
  }

  // Once more with a write that fails part-way, at a byte the input chooses.
  const dotra::fuzz::FailingWrite failing = dotra::fuzz::choose_failing_write(input, run);
  dotra::decoder::reset_for_testing();
  const Run failed = dotra::fuzz::run_failing(input, failing, [] { dotra::decoder::DOTRA_IN(); });
  dotra::fuzz::check_failed_write(run, failed, failing, "dotra_in.txt");
  return 0;
}
