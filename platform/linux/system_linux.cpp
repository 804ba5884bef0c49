// Linux back-end of the operating-system seam.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/internal/path_text.hpp"
#include "platform/linux/hang_up.hpp"
#include "platform/linux/standard_error.hpp"
#include "platform/linux/terminal_charset.hpp"
#include "platform/system.hpp"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_UNDEFINED__)
#include <sanitizer/common_interface_defs.h>
#define DOTRA_SANITIZER_REPORTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#include <sanitizer/common_interface_defs.h>
#define DOTRA_SANITIZER_REPORTS 1
#endif
#endif

namespace dotra::platform {
namespace {

// The class of an errno value.
ErrorCode code_of(int error) {
  switch (error) {
    case 0:
      return ErrorCode::none;
    case ENOENT:
    case ENOTDIR:
      return ErrorCode::not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
      return ErrorCode::access_denied;
    case ENODEV:
    case ENXIO:
      return ErrorCode::no_device;
    case ENAMETOOLONG:
    case ELOOP:
    case EINVAL:
      return ErrorCode::bad_name;
    case EMFILE:
    case ENFILE:
      return ErrorCode::too_many_files;
    case EWOULDBLOCK:
      return ErrorCode::would_block;
    case ENOSPC:
    case EDQUOT:
      return ErrorCode::no_space;
    case EFBIG:
      return ErrorCode::file_too_large;
    case EPIPE:
      return ErrorCode::broken_pipe;
    case EINTR:
      return ErrorCode::interrupted;
    case EBADF:
      return ErrorCode::bad_handle;
    default:
      return ErrorCode::other;
  }
}

SystemError error_from(int error) { return {code_of(error), error}; }

bool refusal_allows_read_only(int error) {
  return error == EACCES || error == EPERM || error == EROFS;
}

// Sets a file back by the bytes that a failed write got into it (a full
// disk or a size limit takes the first part and refuses the rest). Streams
// that cannot be set back (pipes, terminals) keep what they took.
void take_back(Handle handle, std::size_t written) {
  if (written == 0) return;
  const off_t here = ::lseek(handle, 0, SEEK_CUR);
  if (here < 0 || static_cast<std::size_t>(here) < written) return;
  const off_t start = here - static_cast<off_t>(written);
  while (::ftruncate(handle, start) != 0) {
    if (errno != EINTR) return;
  }
  (void)::lseek(handle, start, SEEK_SET);
}

int write_raw(Handle handle, const char* data, std::size_t size) {
  std::size_t written = 0;
  while (written < size) {
    const ssize_t n = ::write(handle, data + written, size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const int error = n < 0 ? errno : EIO;
      take_back(handle, written);
      return error;
    }
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

// The descriptor behind the handle of the standard error stream (always 2
// for the rest of the program): 2 itself, or the copy that keeps it once
// descriptor 2 has been given to /dev/null. Writers announce themselves,
// so that the swap never leaves one of them writing to /dev/null.
std::atomic<int> g_error_descriptor{STDERR_FILENO};
std::atomic<int> g_error_writers{0};

int write_standard_error(const char* data, std::size_t size) {
  ++g_error_writers;
  const int error = write_raw(g_error_descriptor.load(), data, size);
  --g_error_writers;
  return error;
}

long read_raw(Handle handle, char* data, std::size_t size, int* error) {
  for (;;) {
    const ssize_t n = ::read(handle, data, size);
    if (n >= 0) return static_cast<long>(n);
    if (errno == EINTR) continue;
    *error = errno;
    return -1;
  }
}

class LinuxSystem final : public System {
 public:
  Handle std_handle(StdStream stream) override {
    switch (stream) {
      case StdStream::input:
        return STDIN_FILENO;
      case StdStream::output:
        return STDOUT_FILENO;
      case StdStream::error:
        return STDERR_FILENO;
    }
    return kNoHandle;
  }

  WriteResult write_all(Handle handle, const char* data, std::size_t size) override {
    std::string converted;
    if (posix::TerminalOutput* terminal = terminal_output(handle)) {
      // Converted whole, so a record still reaches the terminal in one write.
      converted = terminal->convert({data, size});
      data = converted.data();
      size = converted.size();
    }
    const int error =
        handle == STDERR_FILENO ? write_standard_error(data, size) : write_raw(handle, data, size);
    if (error == 0) return {};
    return {error_from(error), hung_up(handle)};
  }

  ReadResult read(Handle handle, char* data, std::size_t size) override {
    int error = 0;
    long n = 0;
    if (handle == STDIN_FILENO && terminal_input_ != nullptr) {
      n = terminal_input_->read(data, size, &error, [handle](char* raw, std::size_t k, int* e) {
        return read_raw(handle, raw, k, e);
      });
    } else {
      n = read_raw(handle, data, size, &error);
    }
    if (n < 0) return {0, error_from(error), hung_up(handle)};
    if (n == 0) return {0, {}, hung_up(handle)};
    return {static_cast<std::size_t>(n), {}};
  }

  // Converts the standard streams that are terminals when the locale's
  // charset is not the programs' own.
  void attach_terminals() {
    const bool input = ::isatty(STDIN_FILENO) == 1;
    const bool output = ::isatty(STDOUT_FILENO) == 1;
    const bool error = ::isatty(STDERR_FILENO) == 1;
    if (!input && !output && !error) return;  // the locale is not even looked at
    const std::string charset = posix::terminal_charset(posix::locale_variables());
    if (posix::is_cp866(charset)) return;
    if (input) {
      if (auto converter = posix::open_from_terminal(charset)) {
        terminal_input_ = std::make_unique<posix::TerminalInput>(std::move(converter));
      }
    }
    const auto attach_output = [&](Handle handle) {
      if (auto converter = posix::open_to_terminal(charset)) {
        terminal_outputs_[static_cast<std::size_t>(handle)] =
            std::make_unique<posix::TerminalOutput>(std::move(converter));
      }
    };
    if (output) attach_output(STDOUT_FILENO);
    if (error) attach_output(STDERR_FILENO);
  }

  PathResult full_path(std::string_view name) override {
    PathResult result;
    if (name.find('\0') != std::string_view::npos) {
      result.error = error_from(EINVAL);
      return result;
    }
    std::string directory;
    if (name.empty() || name.front() != '/') {
      std::vector<char> cwd(4096);
      while (::getcwd(cwd.data(), cwd.size()) == nullptr) {
        if (errno != ERANGE) {
          result.error = error_from(errno);
          return result;
        }
        cwd.resize(cwd.size() * 2);
      }
      directory = cwd.data();
    }
    result.path = absolute_path(directory, name);
    return result;
  }

  OpenResult open_file(const std::string& path) override {
    OpenResult result;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    const int refusal = fd < 0 ? errno : 0;
    if (fd < 0 && refusal_allows_read_only(refusal)) {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd >= 0) result.read_only = true;
    }
    if (fd < 0) {
      result.error = error_from(refusal);
      return result;
    }
    struct stat st {};
    const bool known = ::fstat(fd, &st) == 0;
    if (known && S_ISDIR(st.st_mode)) {
      ::close(fd);
      result.error = error_from(EISDIR);
      return result;
    }
    result.regular_file = known && S_ISREG(st.st_mode);
    // One run per file: a second one would write into the records of the
    // first. The lock goes with the descriptor, at the close or the end of
    // the process, whatever ends it. A file opened for reading only is
    // never written, and left to be shared.
    if (result.regular_file && !result.read_only) {
      int locked = 0;
      while ((locked = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && errno == EINTR) {
      }
      // A file system that keeps no locks leaves the file unguarded.
      if (locked != 0 && errno == EWOULDBLOCK) {
        const int error = errno;
        ::close(fd);
        result.error = error_from(error);
        return result;
      }
    }
    result.handle = fd;
    return result;
  }

  SameFileResult same_file(Handle handle, const std::string& path) override {
    struct stat open_st {};
    struct stat named_st {};
    if (::fstat(handle, &open_st) != 0) return {false, error_from(errno)};
    if (::stat(path.c_str(), &named_st) != 0) return {false, error_from(errno)};
    return {open_st.st_dev == named_st.st_dev && open_st.st_ino == named_st.st_ino, {}};
  }

  TruncateResult truncate_here(Handle handle) override {
    const off_t here = ::lseek(handle, 0, SEEK_CUR);
    if (here < 0) return {error_from(errno)};
    while (::ftruncate(handle, here) != 0) {
      if (errno != EINTR) return {error_from(errno)};
    }
    return {};
  }

  bool is_regular_file(Handle handle) override {
    struct stat st {};
    return ::fstat(handle, &st) == 0 && S_ISREG(st.st_mode);
  }

  CloseResult close(Handle handle) override {
    if (::close(handle) != 0) return {error_from(errno)};
    return {};
  }

  std::string message(const SystemError& error) override {
    char buffer[256];
    // The GNU strerror_r returns the text, which may not be in the buffer.
    const char* text = ::strerror_r(error.native, buffer, sizeof buffer);
    return text;
  }

  [[noreturn]] void exit_process(std::uint32_t status) override {
    ::_exit(static_cast<int>(status & 0xFFu));
  }

 private:
  posix::TerminalOutput* terminal_output(Handle handle) {
    if (handle != STDOUT_FILENO && handle != STDERR_FILENO) return nullptr;
    return terminal_outputs_[static_cast<std::size_t>(handle)].get();
  }

  std::unique_ptr<posix::TerminalInput> terminal_input_;
  std::array<std::unique_ptr<posix::TerminalOutput>, 3> terminal_outputs_;
};

LinuxSystem& linux_system() {
  static LinuxSystem system;
  return system;
}

}  // namespace

System& native_system() { return linux_system(); }

SystemError error_of(ErrorCode code) {
  switch (code) {
    case ErrorCode::none:
      return {};
    case ErrorCode::not_found:
      return error_from(ENOENT);
    case ErrorCode::access_denied:
      return error_from(EACCES);
    case ErrorCode::no_device:
      return error_from(ENXIO);
    case ErrorCode::bad_name:
      return error_from(ENAMETOOLONG);
    case ErrorCode::too_many_files:
      return error_from(EMFILE);
    case ErrorCode::would_block:
      return error_from(EWOULDBLOCK);
    case ErrorCode::no_space:
      return error_from(ENOSPC);
    case ErrorCode::file_too_large:
      return error_from(EFBIG);
    case ErrorCode::broken_pipe:
      return error_from(EPIPE);
    case ErrorCode::interrupted:
      return error_from(EINTR);
    case ErrorCode::bad_handle:
      return error_from(EBADF);
    case ErrorCode::other:
      break;
  }
  return {ErrorCode::other, EIO};
}

void keep_standard_error_for_the_program() {
  static std::atomic<bool> done{false};
  if (done.exchange(true)) return;
  const int copy = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (copy < 0) return;
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) {
    ::close(copy);
    return;
  }
  // A writer that comes after the store writes to the copy; one that came
  // before is seen here, and then descriptor 2 is left as it is.
  g_error_descriptor.store(copy);
  if (g_error_writers.load() == 0) {
#ifdef DOTRA_SANITIZER_REPORTS
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(copy)));
#endif
    ::dup2(null, STDERR_FILENO);
  }
  ::close(null);
}

void init_process() {
  // A closed output stream and a file-size limit (ulimit -f) show as failed
  // writes (EPIPE, EFBIG), reported with the part of a record that went out
  // taken back, not as signals that end the process in the middle of it.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  ::sigaction(SIGXFSZ, &ignore, nullptr);
  // A standard stream that the process was started without is held open on
  // /dev/null the wrong way round, so that its reads and writes still fail
  // as on a closed stream, and the file that the program opens later cannot
  // take its number and receive the console's lines.
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null = ::open("/dev/null", fd == STDIN_FILENO ? O_WRONLY : O_RDONLY);
    if (null >= 0 && null != fd) {
      ::dup2(null, fd);
      ::close(null);
    }
  }
  linux_system().attach_terminals();
}

}  // namespace dotra::platform
