// Start-up, the console control events, the first ending and the exit.
#include "process/process.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string_view>

#include "ending_state.hpp"
#include "platform/assert.hpp"
#include "platform/events.hpp"
#include "process/failures.hpp"
#include "process/help.hpp"

namespace dotra::process {

std::recursive_timed_mutex& detail::handover_mutex() {
  static std::recursive_timed_mutex mutex;
  return mutex;
}

std::atomic<bool> detail::g_handover_may_block{false};
std::atomic<bool> detail::g_claimed{false};
thread_local int detail::t_holds = 0;
thread_local bool detail::t_ending = false;

void detail::release_holds() {
  for (; t_holds > 0; --t_holds) handover_mutex().unlock();
}

namespace {

using Clock = std::chrono::steady_clock;

// The status of an ending by the request to end (SIGTERM): the process
// ends by the signal itself, with no exit status of its own.
constexpr std::uint32_t kBySignal = 0xFFFFFFFFu;

// How long an ending waits for a handover to a stream that may block
// before it goes on without it.
constexpr auto kBlockedHandover = std::chrono::milliseconds(250);
// How long the report, the stops and the exit may take before the process
// ends without the rest of them.
constexpr auto kLastWords = std::chrono::milliseconds(500);

using detail::g_claimed;
using detail::g_handover_may_block;
using detail::handover_mutex;
using detail::release_holds;
using detail::t_ending;
using detail::t_holds;

[[noreturn]] void finish(std::uint32_t status) {
  if (status == kBySignal) platform::end_by_terminate();
  platform::sys().exit_process(status);
  // A stand-in system ends "the process" by throwing: no system returns.
  DOTRA_UNREACHABLE("the system's end of the process does not return");
}

using Stop = void (*)();
constexpr std::size_t kMaxStops = 4;
std::array<std::atomic<Stop>, kMaxStops> g_stops{};
std::atomic<std::size_t> g_stop_count{0};

// Another ending has the process, or is about to: this thread gives up what
// it holds and waits for the end of the process, as the platform has it.
[[noreturn]] void wait_for_the_end() {
  release_holds();
  platform::wait_for_the_end();
}

// While the last words of an ending are written, the platform's watchdog
// ends the process with the status once they have taken too long (a report
// to a stream that takes nothing).
class Watched {
 public:
  explicit Watched(std::uint32_t status) { platform::arm_watchdog(status, kLastWords); }
  ~Watched() { platform::disarm_watchdog(); }
  Watched(const Watched&) = delete;
  Watched& operator=(const Watched&) = delete;
};

// Stops every other thread's output: waits for the handover under way, if
// any, and keeps the mutex, so that no later one begins. A handover to a
// stream that takes nothing is waited for only a moment. (On the web, with
// one thread, the mutex is free or this thread's own: nothing waits.)
void stop_output() {
  if (t_holds > 0) {  // inside a handover of this very thread
    handover_mutex().lock();
    ++t_holds;
    return;
  }
  const Clock::time_point since = Clock::now();
  while (!handover_mutex().try_lock_for(std::chrono::milliseconds(10))) {
    if (g_handover_may_block.load() && Clock::now() - since >= kBlockedHandover) return;
  }
  ++t_holds;
}

// Makes this thread the one that ends the process, or waits for the end
// when another one is.
void claim() {
  if (g_claimed.exchange(true)) {
    // Nothing that the ending thread does on its way out fails again; a test
    // whose in-process end returned to it starts afresh (reset_for_testing).
    DOTRA_ASSERT(!t_ending, "a thread ends the process once (a test resets the ending first)");
    wait_for_the_end();
  }
  t_ending = true;
  stop_output();
}

// The status of a failed write of the help or the version.
constexpr std::uint32_t kWriteFailed = windows_status(Failure::write_error);
// The status of a command line that the program does not take.
constexpr std::uint32_t kBadArguments = 2;

// An argument as a message shows it: printable ASCII, every other byte "?",
// so that no control sequence reaches the terminal and no byte of another
// charset is shown as a wrong letter.
std::string shown(std::string_view argument) {
  std::string out;
  for (const char c : argument) out += c >= 0x20 && c < 0x7F ? c : '?';
  return out;
}

// Ends the process after writing text to standard output, as the first
// ending: an event that comes meanwhile gives no report of its own.
[[noreturn]] void answer(std::string_view name, std::string_view text) {
  claim();
  platform::System& system = platform::sys();
  const platform::WriteResult written =
      system.write_all(system.std_handle(platform::StdStream::output), text.data(), text.size());
  if (written.error) {
    const std::string report[] = {
        std::string(name) + ": cannot write to standard output: " + system.message(written.error)};
    end(kWriteFailed, report);
  }
  end(0, {});
}

}  // namespace

void start_up(int argc, const char* const* argv, const Usage& usage) {
  start_up();
  if (argc <= 1) return;
  const std::string_view first = argv[1];
  if (argc == 2 && first == "--help") {
    std::string help(usage.about);
    help.append(help::options).append(help::run_ending).append(usage.page);
    answer(usage.name, help);
  }
  if (argc == 2 && first == "--version") {
    answer(usage.name, std::string(usage.name) + " " DOTRA_VERSION "\r\n");
  }
  // The first argument that does not belong: after --help or --version,
  // the one that follows it.
  const std::string_view wrong = first == "--help" || first == "--version" ? argv[2] : first;
  const std::string name(usage.name);
  const std::string report[] = {name + ": unexpected argument \"" + shown(wrong) +
                                "\" (the program takes none; see " + name + " --help)"};
  claim();
  end(kBadArguments, report);
}

void start_up() {
  platform::start_control_events(&control_event);
  // Started with the run, not at the moment of ending, when it might not be
  // had; a run without it (and a test's in-process run, which has no
  // start-up) ends unwatched.
  platform::start_watchdog(&finish);
  // An event that comes during the rest of the set-up waits for it, so that
  // its report meets the standard streams as they are set up.
  const Handover setting_up(false);
  platform::init_process();
}

void at_end(void (*stop)()) {
  const std::size_t count = std::min(g_stop_count.load(), kMaxStops);
  for (std::size_t i = 0; i < count; ++i) {
    if (g_stops[i].load() == stop) return;
  }
  DOTRA_ASSERT(count < kMaxStops, "no more stops are registered than the programs have");
  g_stops[count].store(stop);
  g_stop_count.store(count + 1);
}

Handover::Handover(bool may_block) {
  // The ending's own output: every other one is stopped already.
  if (t_ending) return;
  handover_mutex().lock();
  engaged_ = true;
  if (++t_holds == 1) g_handover_may_block.store(may_block);
  // An ending that went on without waiting for this thread, or an event
  // that has come and whose ending is about to begin: nothing more may go
  // out.
  if (g_claimed.load() || platform::event_noted()) wait_for_the_end();
}

Handover::~Handover() {
  if (!engaged_) return;
  if (t_holds == 1) g_handover_may_block.store(false);
  --t_holds;
  handover_mutex().unlock();
}

void begin_failure(bool hung_up) {
  if (!t_ending) {
    // An event that has come already is the first ending, even though its
    // thread has not claimed the end yet: a Ctrl-C typed before the
    // terminal closed is control-C.
    if (platform::event_pending()) wait_for_the_end();
    // The kernel ends a read and fails a write on a terminal that hangs up
    // before it sends the signal: the closed window comes first.
    if (hung_up && platform::event_taken(platform::kWindowClose)) {
      control_event(platform::kWindowClose);
    }
  }
  claim();
}

void end(std::uint32_t status, std::span<const std::string> report) {
  const Watched watched(status);
  platform::System& system = platform::sys();
  const platform::Handle error = system.std_handle(platform::StdStream::error);
  // Straight to the system, not through a unit: a line that cannot be
  // written is given up, and the process ends all the same.
  for (const std::string& line : report) {
    const std::string bytes = line + "\r\n";
    (void)system.write_all(error, bytes.data(), bytes.size());
  }
  const std::size_t count = std::min(g_stop_count.load(), kMaxStops);
  for (std::size_t i = 0; i < count; ++i) {
    if (const Stop stop = g_stops[i].load()) stop();
  }
  finish(status);
}

void control_event(int event) {
  if (event == platform::kTerminate) {
    // No report: the parent sees the signal, as it would without us, but
    // only once the records under way are whole and the stops have run.
    claim();
    end(kBySignal, {});
  }
  static constexpr std::array<const char*, 3> kNames = {"control-C", "control-BREAK",
                                                        "window-CLOSE"};
  const auto status = static_cast<std::uint32_t>(event);
  claim();
  const char* name = event >= 0 && event < 3 ? kNames[static_cast<std::size_t>(event)] : "unknown";
  const std::string report[] = {std::string("iolib: error (200): program aborting due to ") + name +
                                " event"};
  end(status, report);
}

}  // namespace dotra::process
