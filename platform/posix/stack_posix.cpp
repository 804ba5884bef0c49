// The call-stack walk for failure reports.
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>

#include "platform/events.hpp"

namespace dotra::platform {

// Collects at most 64 return addresses with backtrace and looks up image and routine for each
// through dladdr, leaving out its own frame and the skip frames after it.
std::vector<Frame> call_stack(int skip) {
  void* pcs[64];
  const int count = backtrace(pcs, 64);
  std::vector<Frame> frames;
  for (int i = skip + 1; i < count; ++i) {
    Frame frame;
    frame.pc = reinterpret_cast<std::uintptr_t>(pcs[i]);
    Dl_info info{};
    // An address that dladdr cannot place still gets a frame, with its pc alone filled in.
    if (dladdr(pcs[i], &info) != 0) {
      if (info.dli_fname != nullptr) {
        std::string image = info.dli_fname;
        const auto slash = image.rfind('/');
        frame.image = slash == std::string::npos ? image : image.substr(slash + 1);
      }
      if (info.dli_sname != nullptr) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // A name that does not demangle, such as a C function's, is used as it stands.
        frame.routine = status == 0 && demangled != nullptr ? demangled : info.dli_sname;
        std::free(demangled);
      }
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

}  // namespace dotra::platform
