// The call-stack walk for failure reports: CaptureStackBackTrace, with
// DbgHelp for routine names, lines and sources where it knows them.
#include <windows.h>
// DbgHelp needs the declarations of windows.h first.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/call_stack.hpp"

namespace dotra::platform {
namespace {

constexpr int kMostFrames = 62;  // what one CaptureStackBackTrace call allows

HANDLE symbols() {
  static const HANDLE process = [] {
    const HANDLE self = GetCurrentProcess();
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    (void)SymInitialize(self, nullptr, TRUE);
    return self;
  }();
  return process;
}

std::string image_of(const void* pc) {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                             GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         static_cast<LPCSTR>(pc), &module) == 0) {
    return {};
  }
  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, name, MAX_PATH);
  const std::string path(name, n);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string readable(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : name;
  std::free(demangled);
  return out;
}

}  // namespace

std::vector<Frame> call_stack(int skip) {
  void* pcs[kMostFrames];
  const USHORT count =
      CaptureStackBackTrace(static_cast<DWORD>(skip + 1), kMostFrames, pcs, nullptr);
  // DbgHelp serves one caller at a time.
  static std::mutex dbghelp;
  const std::lock_guard lock(dbghelp);
  const HANDLE process = symbols();
  std::vector<Frame> frames;
  // Past the thread's first routine the walk may run on into nothing.
  for (USHORT i = 0; i < count && pcs[i] != nullptr; ++i) {
    Frame frame;
    frame.pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
    frame.image = image_of(pcs[i]);
    // A return address: the call itself is the byte before it.
    const DWORD64 call = frame.pc > 0 ? frame.pc - 1 : 0;
    alignas(SYMBOL_INFO) char storage[sizeof(SYMBOL_INFO) + MAX_SYM_NAME];
    auto* symbol = reinterpret_cast<SYMBOL_INFO*>(storage);
    symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
    symbol->MaxNameLen = MAX_SYM_NAME;
    DWORD64 offset = 0;
    if (SymFromAddr(process, call, &offset, symbol) != 0) {
      frame.routine = readable(std::string(symbol->Name, symbol->NameLen).c_str());
    }
    IMAGEHLP_LINE64 line{};
    line.SizeOfStruct = sizeof line;
    DWORD column = 0;
    if (SymGetLineFromAddr64(process, call, &column, &line) != 0) {
      frame.line = static_cast<int>(line.LineNumber);
      if (line.FileName != nullptr) frame.source = line.FileName;
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace dotra::platform
