// A whole run of the Decoder, driven by arbitrary bytes as standard input:
// the layout answers and the code lines. The run ends only when a read
// fails, so besides crashes it checks that it ends with one of the read's
// failures, and that every pass prints exactly one character per collected
// code, the same ones to the console and to the transcript.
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

namespace {

using dotra::fuzz::Run;

const std::string kBlankRecord = " \r\n";

// The writes of one pass, from its code prompt on unit 0 up to the next.
struct Pass {
  std::vector<std::string_view> err;
  std::vector<std::string_view> file;
};

std::vector<Pass> passes_of(const Run& run) {
  const std::string prompt = dotra::testing::dialogue::code_prompt() + "\r\n";
  std::vector<Pass> passes;
  for (const auto& [handle, bytes] : run.writes) {
    if (handle == dotra::fuzz::kErrHandle && bytes == prompt) passes.emplace_back();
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

void check_pass(const Pass& pass) {
  // Transcript: the prompt, the echo records, the characters, two blank records.
  DOTRA_FUZZ_CHECK(pass.file.size() >= 4);
  const auto first_character =
      std::find_if(pass.file.begin() + 1, pass.file.end(), [](std::string_view w) {
        return w.size() == 1;
      });
  const auto echo_end = first_character != pass.file.end() ? first_character : pass.file.end() - 2;
  DOTRA_FUZZ_CHECK(echo_end > pass.file.begin() + 1);
  std::string line;
  for (auto record = pass.file.begin() + 1; record != echo_end; ++record) {
    DOTRA_FUZZ_CHECK(record->size() >= 3 && record->size() <= 82);
    DOTRA_FUZZ_CHECK(record->front() == ' ' && record->substr(record->size() - 2) == "\r\n");
    line += record->substr(1, record->size() - 3);
  }
  DOTRA_FUZZ_CHECK(pass.file.end()[-1] == kBlankRecord && pass.file.end()[-2] == kBlankRecord);

  const std::string in_file = characters_in(pass.file);
  DOTRA_FUZZ_CHECK(in_file.size() == codes_in(line));
  // Console: the prompt, the same characters, two blank records.
  DOTRA_FUZZ_CHECK(characters_in(pass.err) == in_file);
  DOTRA_FUZZ_CHECK(pass.err.size() == in_file.size() + 3);
  DOTRA_FUZZ_CHECK(pass.err.end()[-1] == kBlankRecord && pass.err.end()[-2] == kBlankRecord);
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
  // Every pass but the last ran whole; the last one ended in its read.
  for (std::size_t i = 0; i + 1 < passes.size(); ++i) check_pass(passes[i]);
  if (!passes.empty()) {
    DOTRA_FUZZ_CHECK(passes.back().file.size() == 1);
  }
  return 0;
}
