// Web back-end of the operating-system seam. The page is the console: its
// terminal shows what the program writes to standard output and error and
// hands it the typed lines; the files live in the page's storage, in one
// folder, and one run at a time may have each (a lock of the browser's,
// across its tabs). The page does the work in JavaScript (web/page.js,
// web/files.js); here are the calls that reach it.
#include <emscripten.h>

#include <map>
#include <string>

#include "platform/internal/path_text.hpp"
#include "platform/system.hpp"
#include "platform/web/page.hpp"

namespace dotra::platform {
namespace {

// The folder of the programs' files: the current directory of a run.
constexpr std::string_view kFolder = "/dotra";

constexpr Handle kFirstFile = 3;

// The page's answers for a file operation: 0 done, else the class of the
// refusal.
constexpr int kNoRoom = 1;   // the storage is full
constexpr int kRefused = 2;  // the storage may not be used at all

// clang-format off
EM_JS(void, dotra_terminal_write, (int stream, const char* data, std::size_t size), {
  Module.dotraPage.write(stream, HEAPU8.slice(data, data + size));
});

// Waits for typed input: a line with its line feed, the part of a line that
// Ctrl-D handed over, or nothing at the end of the input (Ctrl-D at the
// start of a line).
EM_ASYNC_JS(int, dotra_terminal_read, (char* data, std::size_t size), {
  const bytes = await Module.dotraPage.read(size);
  HEAPU8.set(bytes, data);
  return bytes.length;
});

EM_JS(int, dotra_file_exists, (const char* path), {
  return Module.dotraFiles.exists(UTF8ToString(path)) ? 1 : 0;
});

EM_JS(int, dotra_file_create, (const char* path), {
  return Module.dotraFiles.create(UTF8ToString(path));
});

EM_JS(int, dotra_file_write, (const char* path, double position, const char* data, std::size_t size), {
  return Module.dotraFiles.write(UTF8ToString(path), position, HEAPU8.subarray(data, data + size));
});

EM_JS(int, dotra_file_truncate, (const char* path, double size), {
  return Module.dotraFiles.truncate(UTF8ToString(path), size);
});

// One run per file across the browser's tabs: the lock is held until the
// file is closed, or the tab is gone.
EM_ASYNC_JS(int, dotra_file_lock, (const char* path), {
  return await Module.dotraFiles.lock(UTF8ToString(path)) ? 1 : 0;
});

EM_JS(void, dotra_file_unlock, (const char* path), {
  Module.dotraFiles.unlock(UTF8ToString(path));
});

EM_JS(void, dotra_ended, (int with_status, std::uint32_t status), {
  Module.dotraPage.ended(with_status ? status >>> 0 : null);
});

// Gives up the call of an event at once; nothing after it runs again.
EM_JS(void, dotra_give_up, (), {
  ABORT = true;
  throw 'unwind';
});

// Suspends main for good: its stack unwinds as at any wait, and nothing
// resumes it (no later wake-up runs once the run has ended).
EM_ASYNC_JS(void, dotra_suspend_for_good, (), {
  queueMicrotask(() => { ABORT = true; });
  await new Promise(() => {});
});
// clang-format on

SystemError error_from(ErrorCode code) { return {code, static_cast<int>(code)}; }

// The refusal of a file operation as the page answers it.
SystemError refusal(int answer) {
  switch (answer) {
    case 0:
      return {};
    case kNoRoom:
      return error_from(ErrorCode::no_space);
    case kRefused:
      return error_from(ErrorCode::access_denied);
    default:
      return error_from(ErrorCode::other);
  }
}

struct OpenFile {
  std::string path;
  double position = 0;  // a byte count far below 2^53
};

class WebSystem final : public System {
 public:
  Handle std_handle(StdStream stream) override {
    switch (stream) {
      case StdStream::input:
        return 0;
      case StdStream::output:
        return 1;
      case StdStream::error:
        return 2;
    }
    return kNoHandle;
  }

  WriteResult write_all(Handle handle, const char* data, std::size_t size) override {
    if (handle == 1 || handle == 2) {
      dotra_terminal_write(handle, data, size);
      return {};
    }
    OpenFile* file = find(handle);
    if (file == nullptr) return {error_from(ErrorCode::bad_handle)};
    // The page stores the bytes whole or not at all.
    const SystemError error =
        refusal(dotra_file_write(file->path.c_str(), file->position, data, size));
    if (!error) file->position += static_cast<double>(size);
    return {error};
  }

  ReadResult read(Handle handle, char* data, std::size_t size) override {
    if (handle != 0) return {0, error_from(ErrorCode::bad_handle)};
    if (size == 0) return {};
    const int count = dotra_terminal_read(data, size);
    return {static_cast<std::size_t>(count), {}};
  }

  PathResult full_path(std::string_view name) override {
    PathResult result;
    if (name.find('\0') != std::string_view::npos) {
      result.error = error_from(ErrorCode::bad_name);
      return result;
    }
    result.path = absolute_path(kFolder, name);
    return result;
  }

  OpenResult open_file(const std::string& path) override {
    OpenResult result;
    // The folder holds files and nothing else: a path anywhere but in it
    // (or the folder itself) names nothing there is.
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash) != kFolder ||
        slash + 1 == path.size()) {
      result.error = error_from(path == kFolder ? ErrorCode::access_denied : ErrorCode::not_found);
      return result;
    }
    if (dotra_file_lock(path.c_str()) == 0) {
      result.error = error_from(ErrorCode::would_block);
      return result;
    }
    if (dotra_file_exists(path.c_str()) == 0) {
      if (const SystemError error = refusal(dotra_file_create(path.c_str()))) {
        dotra_file_unlock(path.c_str());
        result.error = error;
        return result;
      }
    }
    const Handle handle = next_handle_++;
    files_[handle] = OpenFile{path, 0};
    result.handle = handle;
    result.regular_file = true;
    return result;
  }

  SameFileResult same_file(Handle handle, const std::string& path) override {
    const OpenFile* file = find(handle);
    if (file == nullptr) return {false, error_from(ErrorCode::bad_handle)};
    if (dotra_file_exists(path.c_str()) == 0) return {false, error_from(ErrorCode::not_found)};
    return {file->path == path, {}};
  }

  TruncateResult truncate_here(Handle handle) override {
    const OpenFile* file = find(handle);
    if (file == nullptr) return {error_from(ErrorCode::bad_handle)};
    return {refusal(dotra_file_truncate(file->path.c_str(), file->position))};
  }

  CloseResult close(Handle handle) override {
    const auto it = files_.find(handle);
    if (it == files_.end()) return {error_from(ErrorCode::bad_handle)};
    dotra_file_unlock(it->second.path.c_str());
    files_.erase(it);
    return {};
  }

  bool is_regular_file(Handle handle) override { return find(handle) != nullptr; }

  // The texts of the C library on Linux, so that a report reads the same in
  // the page as in a terminal.
  std::string message(const SystemError& error) override {
    switch (error.code) {
      case ErrorCode::none:
        return "Success";
      case ErrorCode::not_found:
        return "No such file or directory";
      case ErrorCode::access_denied:
        return "Permission denied";
      case ErrorCode::no_device:
        return "No such device or address";
      case ErrorCode::bad_name:
        return "File name too long";
      case ErrorCode::too_many_files:
        return "Too many open files";
      case ErrorCode::would_block:
        return "Resource temporarily unavailable";
      case ErrorCode::no_space:
        return "No space left on device";
      case ErrorCode::file_too_large:
        return "File too large";
      case ErrorCode::broken_pipe:
        return "Broken pipe";
      case ErrorCode::interrupted:
        return "Interrupted system call";
      case ErrorCode::bad_handle:
        return "Bad file descriptor";
      case ErrorCode::other:
        break;
    }
    return "Input/output error";
  }

  // The page shows the status as a terminal's shell would: its low 8 bits.
  [[noreturn]] void exit_process(std::uint32_t status) override { web::stop_program(true, status); }

 private:
  OpenFile* find(Handle handle) {
    const auto it = files_.find(handle);
    return it == files_.end() ? nullptr : &it->second;
  }

  std::map<Handle, OpenFile> files_;
  Handle next_handle_ = kFirstFile;
};

WebSystem& web_system() {
  static WebSystem system;
  return system;
}

}  // namespace

namespace web {

void stop_program(bool with_status, std::uint32_t status) {
  dotra_ended(with_status ? 1 : 0, status);
  if (in_page_event()) dotra_give_up();
  dotra_suspend_for_good();
  __builtin_unreachable();
}

}  // namespace web

System& native_system() { return web_system(); }

SystemError error_of(ErrorCode code) {
  if (code == ErrorCode::none) return {};
  return error_from(code);
}

// The page sets up its terminal and storage before the program starts.
void init_process() {}

}  // namespace dotra::platform
