// The call-stack walk for failure reports, from the stack of a JavaScript
// Error: the browser lists the active WebAssembly routines by the names of
// the module's name section, with each one's code offset. The image is the
// program, as the page names it (the module has no file of its own: it is
// inside the program's script). The module carries no line tables, so line
// and source stay unknown.
#include <emscripten.h>

#include <cxxabi.h>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/call_stack.hpp"

namespace dotra::platform {
namespace {

// clang-format off
EM_JS(char*, dotra_stack_text, (), {
  const limit = Error.stackTraceLimit;
  Error.stackTraceLimit = 200;
  const text = new Error().stack || "";
  Error.stackTraceLimit = limit;
  const size = lengthBytesUTF8(text) + 1;
  const copy = _malloc(size);
  stringToUTF8(text, copy, size);
  return copy;
});

// The program's name, as the page gave it to the module.
EM_JS(char*, dotra_program_name, (), {
  const size = lengthBytesUTF8(thisProgram) + 1;
  const copy = _malloc(size);
  stringToUTF8(thisProgram, copy, size);
  return copy;
});
// clang-format on

std::string demangled(const std::string& name) {
  if (!name.starts_with("_Z")) return name;
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status), &std::free);
  return status == 0 && text != nullptr ? std::string(text.get()) : name;
}

// One line of the stack, when it is a WebAssembly routine's. Chromium:
// "    at NAME (URL:wasm-function[N]:0xOFFSET)"; Firefox:
// "NAME@URL:wasm-function[N]:0xOFFSET".
bool parse_frame(std::string_view line, Frame& frame) {
  const std::size_t marker = line.find(":wasm-function[");
  if (marker == std::string_view::npos) return false;
  const std::size_t offset_at = line.find(":0x", marker);
  if (offset_at == std::string_view::npos) return false;
  frame.pc = static_cast<std::uintptr_t>(
      std::strtoull(std::string(line.substr(offset_at + 3)).c_str(), nullptr, 16));
  std::string_view head = line.substr(0, marker);
  std::string_view name;
  if (const std::size_t at = head.find("at ");
      at != std::string_view::npos && head.find_first_not_of(' ') == at) {
    head.remove_prefix(at + 3);
    if (const std::size_t open = head.rfind(" ("); open != std::string_view::npos) {
      name = head.substr(0, open);
    }
  } else if (const std::size_t sign = head.find('@'); sign != std::string_view::npos) {
    name = head.substr(0, sign);
  }
  frame.routine = demangled(std::string(name));
  return true;
}

}  // namespace

std::vector<Frame> call_stack(int skip) {
  const std::unique_ptr<char, decltype(&std::free)> text(dotra_stack_text(), &std::free);
  const std::unique_ptr<char, decltype(&std::free)> image(dotra_program_name(), &std::free);
  std::vector<Frame> frames;
  std::string_view rest = text.get();
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    Frame frame;
    if (parse_frame(rest.substr(0, end), frame)) {
      frame.image = image.get();
      frames.push_back(std::move(frame));
    }
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  // The walk itself is never listed: the frames down to this routine's own
  // are left out (all of them when the optimiser merged it into its
  // caller), then skip more.
  std::size_t first = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (frames[i].routine.find("platform::call_stack") != std::string::npos) first = i + 1;
  }
  first += static_cast<std::size_t>(skip > 0 ? skip : 0);
  if (first >= frames.size()) return {};
  return {frames.begin() + static_cast<std::ptrdiff_t>(first), frames.end()};
}

}  // namespace dotra::platform
