// The call-stack walk for failure reports. The unwinder of the C++ runtime
// walks the frames; elfutils' libdwfl finds the image of every address and,
// from its debug information, the routines active there (inlined ones
// included), their lines and source files. The debug information is the
// image's own or, for a stripped image, a separate file on this machine.
#include <cxxabi.h>
#include <dwarf.h>
#include <elfutils/libdw.h>
#include <elfutils/libdwelf.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unwind.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/call_stack.hpp"

namespace dotra::platform {
namespace {

constexpr std::size_t kMaxFrames = 128;

struct ReturnAddress {
  std::uintptr_t pc;      // as the unwinder gives it
  std::uintptr_t lookup;  // an address inside the call instruction
};

struct Walk {
  int skip;
  std::vector<ReturnAddress> addresses;
};

_Unwind_Reason_Code collect(_Unwind_Context* context, void* arg) {
  Walk& walk = *static_cast<Walk*>(arg);
  int before_instruction = 0;
  const auto pc = static_cast<std::uintptr_t>(_Unwind_GetIPInfo(context, &before_instruction));
  if (pc == 0) return _URC_END_OF_STACK;
  if (walk.skip > 0) {
    --walk.skip;
    return _URC_NO_REASON;
  }
  // A return address points after the call; the call itself is one byte
  // before it, and that is where its line is.
  walk.addresses.push_back({pc, before_instruction != 0 ? pc : pc - 1});
  return walk.addresses.size() < kMaxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

std::string demangled(const char* name) {
  if (name == nullptr) return {};
  int status = 0;
  const std::unique_ptr<char, decltype(&std::free)> text(
      abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
  return status == 0 && text != nullptr ? std::string(text.get()) : std::string(name);
}

std::string base_name(const char* path) {
  if (path == nullptr) return {};
  const std::string text = path;
  const auto slash = text.rfind('/');
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

// The entry that declares a routine: an inlined instance points back to its
// abstract origin, and an out-of-line definition to the declaration inside
// its class or namespace.
Dwarf_Die declaration_of(Dwarf_Die die) {
  for (int depth = 0; depth < 8; ++depth) {
    Dwarf_Attribute attribute;
    Dwarf_Die target;
    if ((dwarf_attr(&die, DW_AT_abstract_origin, &attribute) == nullptr &&
         dwarf_attr(&die, DW_AT_specification, &attribute) == nullptr) ||
        dwarf_formref_die(&attribute, &target) == nullptr) {
      break;
    }
    die = target;
  }
  return die;
}

// The plain name with the namespaces and classes around its declaration.
std::string qualified_name(Dwarf_Die* die) {
  Dwarf_Die declaration = declaration_of(*die);
  const char* name = dwarf_diename(&declaration);
  if (name == nullptr) return {};
  std::string qualified = name;
  Dwarf_Die* raw_scopes = nullptr;
  const int count = dwarf_getscopes_die(&declaration, &raw_scopes);
  const std::unique_ptr<Dwarf_Die, decltype(&std::free)> scopes(raw_scopes, &std::free);
  for (int i = 1; i < count; ++i) {  // scope 0 is the declaration itself
    const int tag = dwarf_tag(&raw_scopes[i]);
    if (tag != DW_TAG_namespace && tag != DW_TAG_class_type && tag != DW_TAG_structure_type &&
        tag != DW_TAG_union_type) {
      continue;
    }
    const char* scope_name = dwarf_diename(&raw_scopes[i]);
    qualified.insert(
        0, std::string(scope_name != nullptr ? scope_name : "(anonymous namespace)") + "::");
  }
  return qualified;
}

// The routine a subprogram or inlined-subroutine entry stands for: its
// linkage name demangled, or, for routines that have none (main, routines
// of an anonymous namespace), its qualified name.
std::string routine_name(Dwarf_Die* die) {
  Dwarf_Attribute attribute;
  for (const int name : {DW_AT_linkage_name, DW_AT_MIPS_linkage_name}) {
    if (dwarf_attr_integrate(die, static_cast<unsigned>(name), &attribute) != nullptr) {
      if (const char* linkage = dwarf_formstring(&attribute)) return demangled(linkage);
    }
  }
  return qualified_name(die);
}

// Where the debug information split off a stripped image is looked for.
constexpr std::string_view kDebugRoot = "/usr/lib/debug";

std::string hex_of(const unsigned char* bytes, int length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < length; ++i) {
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

// Whether the open file holds debug information for the image with this
// build ID: a debug file of another build would give wrong routines and
// lines.
bool is_debug_file_of(int fd, const unsigned char* build_id, int length) {
  Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
  if (dwarf == nullptr) return false;
  const void* id = nullptr;
  const ssize_t id_length = dwelf_elf_gnu_build_id(dwarf_getelf(dwarf), &id);
  const bool same =
      id_length == length && std::memcmp(id, build_id, static_cast<std::size_t>(length)) == 0;
  dwarf_end(dwarf);
  return same;
}

bool same_file(int fd, const char* path) {
  struct stat opened {};
  struct stat other {};
  return path != nullptr && fstat(fd, &opened) == 0 && stat(path, &other) == 0 &&
         opened.st_dev == other.st_dev && opened.st_ino == other.st_ino;
}

// Finds the separate debug information of an image without its own, from
// files on this machine only (a failure report never asks a server): the
// file named by the image's build ID under /usr/lib/debug/.build-id/, or the
// file its debug link names, beside the image, in .debug/ beside it, or in
// the image's folder under /usr/lib/debug. A file counts only if it carries
// the image's build ID; an image without one has no separate debug
// information.
int find_local_debuginfo(Dwfl_Module* module, void**, const char*, Dwarf_Addr,
                         const char* file_name, const char* debuglink, GElf_Word,
                         char** debuginfo_file_name) {
  const unsigned char* build_id = nullptr;
  GElf_Addr build_id_address = 0;
  const int length = dwfl_module_build_id(module, &build_id, &build_id_address);
  if (length <= 0) return -1;

  std::vector<std::string> candidates;
  const std::string id = hex_of(build_id, length);
  candidates.push_back(std::string(kDebugRoot) + "/.build-id/" + id.substr(0, 2) + "/" +
                       id.substr(2) + ".debug");
  if (debuglink != nullptr && *debuglink != '\0' && std::strchr(debuglink, '/') == nullptr &&
      file_name != nullptr && *file_name == '/') {
    const std::string path = file_name;
    const std::string folder = path.substr(0, path.rfind('/') + 1);
    candidates.push_back(folder + debuglink);
    candidates.push_back(folder + ".debug/" + debuglink);
    candidates.push_back(std::string(kDebugRoot) + folder + debuglink);
  }
  for (const std::string& candidate : candidates) {
    const int fd = open(candidate.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    if (!same_file(fd, file_name) && is_debug_file_of(fd, build_id, length)) {
      *debuginfo_file_name = strdup(candidate.c_str());
      return fd;
    }
    close(fd);
  }
  return -1;
}

class Symbols {
 public:
  Symbols() {
    static const Dwfl_Callbacks callbacks = {
        .find_elf = dwfl_linux_proc_find_elf,
        .find_debuginfo = find_local_debuginfo,
        .section_address = nullptr,
        .debuginfo_path = nullptr,
    };
    dwfl_ = dwfl_begin(&callbacks);
    if (dwfl_ == nullptr) return;
    if (dwfl_linux_proc_report(dwfl_, getpid()) != 0 ||
        dwfl_report_end(dwfl_, nullptr, nullptr) != 0) {
      dwfl_end(dwfl_);
      dwfl_ = nullptr;
    }
  }
  ~Symbols() {
    if (dwfl_ != nullptr) dwfl_end(dwfl_);
  }
  Symbols(const Symbols&) = delete;
  Symbols& operator=(const Symbols&) = delete;

  // Appends the routines active at one return address, innermost first: the
  // inlined routines there, each with the place it is at, then the routine
  // they were inlined into.
  void describe(const ReturnAddress& address, std::vector<Frame>& frames) const {
    Frame frame;
    frame.pc = address.pc;
    Dwfl_Module* module = dwfl_ != nullptr ? dwfl_addrmodule(dwfl_, address.lookup) : nullptr;
    if (module == nullptr) {
      frames.push_back(std::move(frame));
      return;
    }
    const char* main_file = nullptr;
    const char* module_name =
        dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, &main_file, nullptr);
    frame.image = base_name(main_file != nullptr ? main_file : module_name);

    if (Dwfl_Line* line = dwfl_module_getsrc(module, address.lookup)) {
      const char* source = dwfl_lineinfo(line, nullptr, &frame.line, nullptr, nullptr, nullptr);
      if (source != nullptr) frame.source = source;
    }

    const std::size_t before = frames.size();
    Dwarf_Addr bias = 0;
    if (Dwarf_Die* unit = dwfl_module_addrdie(module, address.lookup, &bias)) {
      append_scopes(unit, address.lookup - bias, frame, frames);
    }
    if (frames.size() == before) {
      // No debug information here: the symbol table still names the routine.
      GElf_Off offset = 0;
      GElf_Sym symbol;
      frame.routine = demangled(dwfl_module_addrinfo(module, address.lookup, &offset, &symbol,
                                                     nullptr, nullptr, nullptr));
      frames.push_back(std::move(frame));
    }
  }

 private:
  static void append_scopes(Dwarf_Die* unit, Dwarf_Addr pc, Frame frame,
                            std::vector<Frame>& frames) {
    Dwarf_Die* raw_scopes = nullptr;
    const int count = dwarf_getscopes(unit, pc, &raw_scopes);
    const std::unique_ptr<Dwarf_Die, decltype(&std::free)> scopes(raw_scopes, &std::free);
    for (int i = 0; i < count; ++i) {
      Dwarf_Die* scope = &raw_scopes[i];
      const int tag = dwarf_tag(scope);
      if (tag != DW_TAG_subprogram && tag != DW_TAG_inlined_subroutine) continue;
      frame.routine = routine_name(scope);
      frames.push_back(frame);
      if (tag == DW_TAG_subprogram) return;
      // The routine that this one was inlined into is at the call site.
      frame.line = 0;
      frame.source.clear();
      Dwarf_Attribute attribute;
      Dwarf_Word value = 0;
      if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_line, &attribute), &value) == 0) {
        frame.line = static_cast<int>(value);
      }
      Dwarf_Files* files = nullptr;
      std::size_t file_count = 0;
      if (dwarf_formudata(dwarf_attr(scope, DW_AT_call_file, &attribute), &value) == 0 &&
          dwarf_getsrcfiles(unit, &files, &file_count) == 0 && value < file_count) {
        if (const char* source = dwarf_filesrc(files, value, nullptr, nullptr)) {
          frame.source = source;
        }
      }
    }
  }

  Dwfl* dwfl_ = nullptr;
};

}  // namespace

[[gnu::noinline]] std::vector<Frame> call_stack(int skip) {
  // The walk starts in this routine, which is never listed.
  Walk walk{skip + 1, {}};
  walk.addresses.reserve(kMaxFrames);
  _Unwind_Backtrace(collect, &walk);

  const Symbols symbols;
  std::vector<Frame> frames;
  for (const ReturnAddress& address : walk.addresses) symbols.describe(address, frames);
  return frames;
}

}  // namespace dotra::platform
