// The call-stack walk for failure reports: CaptureStackBackTrace, with
// DbgHelp for routine names, lines and sources where it knows them, from
// each program's PDB.
#include <windows.h>
// DbgHelp needs the declarations of windows.h first.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/call_stack.hpp"

namespace dotra::platform {
namespace {

constexpr int kMostFrames = 62;  // what one CaptureStackBackTrace call allows

// The folder of this program's .exe, as the system names it (no limit on
// its length); "" if it cannot be had.
std::wstring program_folder() {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  const auto slash = path.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return {};
  // A drive's root keeps its backslash: "C:" alone is a current directory.
  return path.substr(0, slash > 0 && path[slash - 1] == L':' ? slash + 1 : slash);
}

std::wstring environment(const wchar_t* name) {
  const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
  if (size == 0) return {};
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(name, value.data(), size);
  value.resize(n < size ? n : 0);
  return value;
}

// Where DbgHelp looks for the programs' PDBs (after the path that the link
// wrote into the .exe): the program's own folder first, where a user keeps
// the PDB beside the .exe, then what DbgHelp searches when it is given no
// path: the current directory and the folders of _NT_SYMBOL_PATH and
// _NT_ALTERNATE_SYMBOL_PATH.
std::wstring symbol_search_path() {
  std::wstring path = program_folder();
  path += path.empty() ? L"." : L";.";
  for (const wchar_t* name : {L"_NT_SYMBOL_PATH", L"_NT_ALTERNATE_SYMBOL_PATH"}) {
    const std::wstring value = environment(name);
    if (!value.empty()) path += L";" + value;
  }
  return path;
}

HANDLE symbols() {
  static const HANDLE process = [] {
    const HANDLE self = GetCurrentProcess();
    SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES);
    (void)SymInitializeW(self, symbol_search_path().c_str(), TRUE);
    return self;
  }();
  return process;
}

std::string image_of(const void* pc) {
  HMODULE module = nullptr;
  if (GetModuleHandleExA(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          static_cast<LPCSTR>(pc), &module) == 0) {
    return {};
  }
  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(module, name, MAX_PATH);
  const std::string path(name, n);
  const auto slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A routine's name as the listing shows it: demangled where it is a linkage
// name, and an anonymous namespace named as the demangler names it (a PDB
// has "`anonymous namespace'").
std::string readable(const char* name) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  std::string out = status == 0 && demangled != nullptr ? demangled : name;
  std::free(demangled);
  constexpr std::string_view kPdbAnonymous = "`anonymous namespace'";
  for (auto at = out.find(kPdbAnonymous); at != std::string::npos;
       at = out.find(kPdbAnonymous, at)) {
    out.replace(at, kPdbAnonymous.size(), "(anonymous namespace)");
  }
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
