// The operating-system seam. Every call that reaches the operating system
// (streams, files, process end, messages) goes through System, so that the
// record library never names an OS call and tests can put a fake in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace dotra::platform {

// An open stream or file: a file descriptor on Linux, the value of a
// HANDLE on Windows (where -1 is INVALID_HANDLE_VALUE).
#ifdef _WIN32
using Handle = std::intptr_t;
#else
using Handle = int;
#endif
inline constexpr Handle kNoHandle = -1;

enum class StdStream { input, output, error };

// The byte that a character typed at a console or terminal becomes when
// CP866 cannot hold it (and each broken byte of the terminal's charset):
// "■" (0xFE). No alphabet of the programs lists it, and the free-form read
// takes it as an ordinary character of a value, so it is keyed and decoded
// as a foreign character and never as a sign that was not typed.
inline constexpr char kUnheldCharacter = '\xFE';

// The system errors that the library tells apart, the same on every
// platform. The back-ends translate their own codes into these; what the
// failure reports need comes from the class alone.
enum class ErrorCode {
  none,
  not_found,       // the file or a directory of its path is missing
  access_denied,   // also for reading; a read-only file system or disk
  no_device,       // drive missing or not ready, no such device
  bad_name,        // invalid name, bad path, name too long
  too_many_files,  // no descriptor or handle left
  would_block,     // taken by another process (a lock), or would have to wait
  no_space,        // the disk is full
  file_too_large,  // beyond the size a file may have
  broken_pipe,     // nobody reads the other end any more
  interrupted,     // a signal came before anything was done
  bad_handle,      // the handle is not open
  other,           // anything else
};

// A failed call's error: its class, and the system's own code beside it for
// the system's message text.
struct SystemError {
  ErrorCode code = ErrorCode::none;
  int native = 0;

  explicit operator bool() const { return code != ErrorCode::none; }
  friend bool operator==(const SystemError&, const SystemError&) = default;
};

// The error that this platform's system gives for the class: a code of its
// own of that kind beside it (ENOSPC for no_space on Linux, ERROR_DISK_FULL
// on Windows). For stand-ins of the system that make errors up.
SystemError error_of(ErrorCode code);

// Every call of the seam that can fail answers with a small result struct:
// what the call gave, and the error, none when it succeeded.
// A read or write on a terminal that has hung up (its window was closed)
// fails or ends before the window-CLOSE event itself arrives, if it arrives
// at all; the result says so (Linux; a Windows console never hangs up).
struct [[nodiscard]] WriteResult {
  SystemError error;
  bool hung_up = false;  // failed on a terminal that has hung up
};

struct [[nodiscard]] ReadResult {
  std::size_t count = 0;  // 0 at the end of the input
  SystemError error;
  bool hung_up = false;  // failed or ended on a terminal that has hung up
};

struct [[nodiscard]] OpenResult {
  Handle handle = kNoHandle;
  bool read_only = false;     // opened for reading only after a refusal
  bool regular_file = false;  // a file on a disk, not a device or a FIFO
  SystemError error;
};

struct [[nodiscard]] PathResult {
  std::string path;  // valid when there is no error
  SystemError error;
};

struct [[nodiscard]] SameFileResult {
  bool same = false;  // false too when either identity could not be read
  SystemError error;  // why an identity could not be read
};

struct [[nodiscard]] TruncateResult {
  SystemError error;
};

struct [[nodiscard]] CloseResult {
  SystemError error;
};

class System {
 public:
  virtual ~System() = default;

  virtual Handle std_handle(StdStream stream) = 0;

  // Hands all bytes to the system, looping over partial writes and
  // interruptions. A write that fails part-way is taken back where the
  // stream allows it: a file is set back to where the write began, so it
  // holds the bytes whole or not at all.
  virtual WriteResult write_all(Handle handle, const char* data, std::size_t size) = 0;

  // Reads at most size bytes. Interruptions are retried.
  virtual ReadResult read(Handle handle, char* data, std::size_t size) = 0;

  // The name made absolute against the current directory, "." and ".."
  // resolved, links not followed.
  virtual PathResult full_path(std::string_view name) = 0;

  // Opens for reading and writing, creating the file when it is missing;
  // falls back to reading only when writing is refused. When that fails
  // too, the refusal reported is the first one (a missing file in a
  // directory that may not be written is access denied, not not found).
  // A file on a disk is taken for this process alone until its handle is
  // closed: no other process may write it meanwhile (Linux: an exclusive
  // flock; Windows: no write sharing, read sharing kept). One that another
  // process has taken so is refused as would_block.
  virtual OpenResult open_file(const std::string& full_path) = 0;

  // Whether the open handle and the named file are one and the same file.
  virtual SameFileResult same_file(Handle handle, const std::string& full_path) = 0;

  // Sets the end of the file at its current position.
  virtual TruncateResult truncate_here(Handle handle) = 0;

  virtual CloseResult close(Handle handle) = 0;

  // Whether the handle is a regular file on a disk, whose writes always end
  // by themselves; a pipe, a terminal or a device may take nothing for as
  // long as the other end likes. No answer counts as no.
  virtual bool is_regular_file(Handle handle) = 0;

  // The system's own message text for an error (by its native code).
  virtual std::string message(const SystemError& error) = 0;

  // Ends the process at once with the 32-bit status code. Windows hands the
  // whole code to the parent; on Linux the parent sees its low 8 bits.
  [[noreturn]] virtual void exit_process(std::uint32_t status) = 0;
};

// The system in use: the real one unless a test has put another in place.
System& sys();
// The real system of this platform.
System& native_system();

// Process set-up that comes before the programs' own work, right after the
// console control events have been set up. On Linux the
// broken-pipe and file-size signals are ignored, so a closed output stream
// and a file-size limit show as failed writes; and each standard stream that is a terminal speaking
// another charset than CP866 (the charset of the locale the environment names) is converted from
// then on: what is written from CP866 to that charset, what is read from it to CP866. Pipes and
// files carry the bytes unchanged. On Windows the system's own error boxes are turned off, so a
// drive that is not ready shows as a failed open.
void init_process();

}  // namespace dotra::platform
