// Windows back-end of the operating-system seam.
#include <windows.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "platform/system.hpp"
#include "platform/windows/win32.hpp"

namespace dotra::platform {
namespace {

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The output file is written by one run at a time: another process may read
// it meanwhile (tail -f), not write it.
constexpr DWORD kShareForOneWriter = FILE_SHARE_READ | FILE_SHARE_DELETE;
// The most that one call hands to the system, and to the console.
constexpr std::size_t kPiece = 1u << 30;
constexpr std::size_t kConsolePiece = 1u << 14;

HANDLE as_native(Handle handle) { return reinterpret_cast<HANDLE>(handle); }
Handle as_handle(HANDLE handle) { return reinterpret_cast<Handle>(handle); }
SystemError as_error(DWORD error) { return {windows::code_of(error), static_cast<int>(error)}; }
DWORD piece(std::size_t size, std::size_t most = kPiece) {
  return static_cast<DWORD>(std::min(size, most));
}

// The standard handles and whether each is a console, found once: consoles
// carry UTF-16 text, every other handle the programs' bytes as they are.
struct StdHandles {
  std::array<HANDLE, 3> handle{};
  std::array<bool, 3> console{};
};

const StdHandles& std_handles() {
  static const StdHandles handles = [] {
    StdHandles h;
    const std::array<DWORD, 3> which = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    for (std::size_t i = 0; i < which.size(); ++i) {
      h.handle[i] = GetStdHandle(which[i]);
      DWORD mode = 0;
      h.console[i] = h.handle[i] != nullptr && h.handle[i] != INVALID_HANDLE_VALUE &&
                     GetConsoleMode(h.handle[i], &mode) != 0;
    }
    return h;
  }();
  return handles;
}

bool is_console(HANDLE handle) {
  const StdHandles& all = std_handles();
  for (std::size_t i = 0; i < all.handle.size(); ++i) {
    if (all.console[i] && all.handle[i] == handle) return true;
  }
  return false;
}

SystemError write_console(HANDLE handle, const char* data, std::size_t size) {
  const std::wstring text = windows::wide_from_cp866(std::string_view(data, size));
  std::size_t done = 0;
  while (done < text.size()) {
    DWORD written = 0;
    const DWORD n = piece(text.size() - done, kConsolePiece);
    if (WriteConsoleW(handle, text.data() + done, n, &written, nullptr) == 0) {
      return as_error(GetLastError());
    }
    if (written == 0) return as_error(ERROR_WRITE_FAULT);
    done += written;
  }
  return {};
}

ReadResult read_console(HANDLE handle, char* data, std::size_t size) {
  // One CP866 byte per UTF-16 unit at most, so size units always fit.
  std::vector<wchar_t> units(std::min<std::size_t>(size, 4096));
  DWORD got = 0;
  for (;;) {
    const BOOL done =
        ReadConsoleW(handle, units.data(), static_cast<DWORD>(units.size()), &got, nullptr);
    if (done != 0 && got > 0) break;
    // Ctrl-C breaks off a console read with nothing read, while the control
    // handler ends the process on its own thread: an interruption, not the
    // end of the input (which a console shows as a Ctrl-Z line).
    if (done != 0 || GetLastError() == ERROR_OPERATION_ABORTED) continue;
    return {0, as_error(GetLastError())};
  }
  const std::string bytes =
      windows::cp866_from_wide(std::wstring_view(units.data(), got), kUnheldCharacter);
  std::copy(bytes.begin(), bytes.end(), data);
  return {bytes.size(), {}};
}

// Sets a file back by the bytes that a failed write got into it, so that
// it holds the write whole or not at all. Pipes and devices keep theirs.
void take_back(HANDLE handle, std::size_t written) {
  if (written == 0 || GetFileType(handle) != FILE_TYPE_DISK) return;
  LARGE_INTEGER back{};
  back.QuadPart = -static_cast<LONGLONG>(written);
  if (SetFilePointerEx(handle, back, nullptr, FILE_CURRENT) != 0) (void)SetEndOfFile(handle);
}

bool file_identity(HANDLE handle, BY_HANDLE_FILE_INFORMATION& info) {
  return GetFileInformationByHandle(handle, &info) != 0;
}

class WindowsSystem final : public System {
 public:
  Handle std_handle(StdStream stream) override {
    const StdHandles& all = std_handles();
    switch (stream) {
      case StdStream::input:
        return as_handle(all.handle[0]);
      case StdStream::output:
        return as_handle(all.handle[1]);
      case StdStream::error:
        return as_handle(all.handle[2]);
    }
    return kNoHandle;
  }

  WriteResult write_all(Handle handle, const char* data, std::size_t size) override {
    const HANDLE native = as_native(handle);
    if (is_console(native)) return {write_console(native, data, size)};
    std::size_t done = 0;
    while (done < size) {
      DWORD written = 0;
      const BOOL ok = WriteFile(native, data + done, piece(size - done), &written, nullptr);
      if (ok == 0 || written == 0) {
        const DWORD error = ok == 0 ? GetLastError() : ERROR_WRITE_FAULT;
        take_back(native, done);
        return {as_error(error)};
      }
      done += written;
    }
    return {};
  }

  ReadResult read(Handle handle, char* data, std::size_t size) override {
    const HANDLE native = as_native(handle);
    if (is_console(native)) return read_console(native, data, size);
    DWORD got = 0;
    if (ReadFile(native, data, piece(size), &got, nullptr) == 0) {
      const DWORD code = GetLastError();
      // The writing end of a pipe has gone: the end of the input.
      if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return {};
      return {0, as_error(code)};
    }
    return {got, {}};
  }

  PathResult full_path(std::string_view name) override {
    PathResult result;
    if (name.find('\0') != std::string_view::npos) {
      result.error = as_error(ERROR_INVALID_NAME);
      return result;
    }
    const std::string terminated(name);
    std::vector<char> buffer(MAX_PATH);
    for (;;) {
      const DWORD n = GetFullPathNameA(terminated.c_str(), static_cast<DWORD>(buffer.size()),
                                       buffer.data(), nullptr);
      if (n == 0) {
        const DWORD code = GetLastError();
        result.error = as_error(code);
        // A refusal that names no reason is still the name's fault.
        if (result.error.code == ErrorCode::other) result.error.code = ErrorCode::bad_name;
        return result;
      }
      if (n < buffer.size()) {
        result.path.assign(buffer.data(), n);
        return result;
      }
      buffer.resize(n);  // n counts the terminating NUL when the buffer is short
    }
  }

  OpenResult open_file(const std::string& path) override {
    OpenResult result;
    HANDLE handle = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, kShareForOneWriter,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD refusal = handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
    if (handle == INVALID_HANDLE_VALUE && windows::allows_read_only(refusal)) {
      handle = CreateFileA(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
      if (handle != INVALID_HANDLE_VALUE) result.read_only = true;
    }
    if (handle == INVALID_HANDLE_VALUE) {
      result.error = as_error(refusal);
      return result;
    }
    result.handle = as_handle(handle);
    result.regular_file = GetFileType(handle) == FILE_TYPE_DISK;
    return result;
  }

  SameFileResult same_file(Handle handle, const std::string& path) override {
    // No access is asked for: only the identity of the file is read.
    const HANDLE named = CreateFileA(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return {false, as_error(GetLastError())};
    BY_HANDLE_FILE_INFORMATION open_info{};
    BY_HANDLE_FILE_INFORMATION named_info{};
    const bool known =
        file_identity(as_native(handle), open_info) && file_identity(named, named_info);
    const SystemError error = known ? SystemError{} : as_error(GetLastError());
    CloseHandle(named);
    if (!known) return {false, error};
    return {open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
                open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
                open_info.nFileIndexLow == named_info.nFileIndexLow,
            {}};
  }

  TruncateResult truncate_here(Handle handle) override {
    if (SetEndOfFile(as_native(handle)) == 0) return {as_error(GetLastError())};
    return {};
  }

  bool is_regular_file(Handle handle) override {
    return GetFileType(as_native(handle)) == FILE_TYPE_DISK;
  }

  CloseResult close(Handle handle) override {
    if (CloseHandle(as_native(handle)) == 0) return {as_error(GetLastError())};
    return {};
  }

  std::string message(const SystemError& error) override {
    char* text = nullptr;
    const DWORD n = FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(error.native), 0, reinterpret_cast<char*>(&text), 0, nullptr);
    if (n == 0 || text == nullptr) return "Unknown error " + std::to_string(error.native);
    std::string ansi(text, n);
    LocalFree(text);
    while (!ansi.empty() && (ansi.back() == '\r' || ansi.back() == '\n' || ansi.back() == ' ')) {
      ansi.pop_back();
    }
    return cp866_from_ansi(ansi);
  }

  [[noreturn]] void exit_process(std::uint32_t status) override { ExitProcess(status); }

 private:
  // The message comes in the system's ANSI code page; every other byte the
  // programs write is CP866, so it is handed out in CP866 too.
  static std::string cp866_from_ansi(const std::string& ansi) {
    const int size = static_cast<int>(ansi.size());
    const int n = MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, nullptr, 0);
    if (n <= 0) return ansi;
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, ansi.data(), size, wide.data(), n);
    return windows::cp866_from_wide(wide, '?');
  }
};

}  // namespace

System& native_system() {
  static WindowsSystem system;
  return system;
}

SystemError error_of(ErrorCode code) {
  if (code == ErrorCode::none) return {};
  return {code, static_cast<int>(windows::native_of(code))};
}

void init_process() {
  // A missing disk or a drive that is not ready fails the open instead of
  // asking the user in a message box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace dotra::platform
