// The classes of Windows error codes and the CP866 conversion of console text.
#include "platform/windows/win32.hpp"

#include <windows.h>

#include <climits>

namespace dotra::platform::windows {
namespace {

constexpr UINT kCp866 = 866;

// The Win32 conversion calls take lengths as int. A longer size is capped at INT_MAX, so the
// callers below loop and convert the rest in further pieces.
int as_count(std::size_t size) { return static_cast<int>(size > INT_MAX ? INT_MAX : size); }

}  // namespace

// Many system errors fold into one class, so the exact number cannot be recovered from the result.
// An error not listed becomes other, never none.
ErrorCode code_of(unsigned long error) {
  switch (error) {
    case ERROR_SUCCESS:
      return ErrorCode::none;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return ErrorCode::not_found;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return ErrorCode::access_denied;
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_UNIT:
    case ERROR_DEV_NOT_EXIST:
      return ErrorCode::no_device;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return ErrorCode::bad_name;
    case ERROR_TOO_MANY_OPEN_FILES:
      return ErrorCode::too_many_files;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return ErrorCode::would_block;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ErrorCode::no_space;
    case ERROR_FILE_TOO_LARGE:
      return ErrorCode::file_too_large;
    case ERROR_BROKEN_PIPE:
    // A write to a pipe whose other end is closing gives this error, so it counts as a broken pipe
    // too.
    case ERROR_NO_DATA:
      return ErrorCode::broken_pipe;
    case ERROR_OPERATION_ABORTED:
      return ErrorCode::interrupted;
    case ERROR_INVALID_HANDLE:
      return ErrorCode::bad_handle;
    default:
      return ErrorCode::other;
  }
}

// Picks one representative error for each class, and code_of maps it back to the same class. The
// reverse does not hold: ERROR_PATH_NOT_FOUND becomes not_found, which comes back as
// ERROR_FILE_NOT_FOUND.
unsigned long native_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::none:
      return ERROR_SUCCESS;
    case ErrorCode::not_found:
      return ERROR_FILE_NOT_FOUND;
    case ErrorCode::access_denied:
      return ERROR_ACCESS_DENIED;
    case ErrorCode::no_device:
      return ERROR_NOT_READY;
    case ErrorCode::bad_name:
      return ERROR_INVALID_NAME;
    case ErrorCode::too_many_files:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ErrorCode::would_block:
      return ERROR_SHARING_VIOLATION;
    case ErrorCode::no_space:
      return ERROR_DISK_FULL;
    case ErrorCode::file_too_large:
      return ERROR_FILE_TOO_LARGE;
    case ErrorCode::broken_pipe:
      return ERROR_BROKEN_PIPE;
    case ErrorCode::interrupted:
      return ERROR_OPERATION_ABORTED;
    case ErrorCode::bad_handle:
      return ERROR_INVALID_HANDLE;
    case ErrorCode::other:
      break;
  }
  // code_of does not list this error, so it turns back into other.
  return ERROR_GEN_FAILURE;
}

// Takes the raw system error and accepts the same two values that code_of folds into
// access_denied.
bool allows_read_only(unsigned long error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_WRITE_PROTECT;
}

std::wstring wide_from_cp866(std::string_view bytes) {
  std::wstring out;
  while (!bytes.empty()) {
    // A single-byte code page: as many units as bytes, so pieces never part
    // a character.
    const int n = as_count(bytes.size());
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    // n is both the input length and the room for output. A failed call returns 0, which differs
    // from n since n is at least 1 here.
    const int done = MultiByteToWideChar(kCp866, 0, bytes.data(), n, out.data() + at, n);
    if (done != n) {
      // Without the code page the bytes are shown as they are.
      for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
        // Without the cast a signed char would be sign-extended: byte 0x80 would become 0xFF80
        // instead of 0x0080.
        out[at + i] = static_cast<unsigned char>(bytes[i]);
      }
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

std::string cp866_from_wide(std::wstring_view text, char replacement) {
  // The system call reads the default character as a null-terminated string, hence the second
  // element.
  const char default_char[] = {replacement, '\0'};
  std::string out;
  while (!text.empty()) {
    int n = as_count(text.size());
    // Keep a surrogate pair together in one piece.
    const auto count = static_cast<std::size_t>(n);
    // Only a capped piece is shortened, so n stays positive and the loop advances. A lone high
    // surrogate at the very end is converted as it stands; dropping it would leave n at 0 and loop
    // forever.
    if (count < text.size() && IS_HIGH_SURROGATE(text[count - 1])) --n;
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    // The flag makes a character with no exact CP866 equivalent come out as the replacement, not
    // as a similar-looking letter.
    const int done = WideCharToMultiByte(kCp866, WC_NO_BEST_FIT_CHARS, text.data(), n,
                                         out.data() + at, n, default_char, nullptr);
    // Cuts the piece to the bytes really written. On failure it shrinks back to at, so a failed
    // piece of 3 units then adds exactly 3 replacements and earlier pieces stay intact.
    out.resize(at + static_cast<std::size_t>(done > 0 ? done : 0));
    if (done <= 0) out.append(static_cast<std::size_t>(n), replacement);
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace dotra::platform::windows
