// Nothing lost: a run interrupted by any of the three console control events
// at any moment has written a prefix of what an uninterrupted run writes, to
// its file and to the console, made of whole writes only, and ends with the
// event's report line and exit status.
//
// The writes of the uninterrupted run, and so where each write ends, are
// recorded with strace.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_bytes.hpp"
#include "support/files.hpp"
#include "support/process.hpp"
#include "support/text.hpp"

using dotra::testing::cp866;
using dotra::testing::RunOptions;
using dotra::testing::RunResult;
using dotra::testing::TempDir;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRuns = 50;             // interrupted runs wanted
constexpr int kAttempts = 3 * kRuns;  // at most this many runs in all
constexpr int kAtOnce = 8;

struct Event {
  int signal;
  int exit_status;
  const char* name;
};
constexpr Event kEvents[] = {
    {SIGINT, 0, "control-C"},
    {SIGQUIT, 1, "control-BREAK"},
    {SIGHUP, 2, "window-CLOSE"},
};

// What a run wrote to standard error before its end was reported. The
// call-stack listing of a failure report differs from run to run.
std::string before_report(const std::string& err) { return err.substr(0, err.find("iolib: ")); }

std::string report_line(const Event& event) {
  return std::string("iolib: error (200): program aborting due to ") + event.name + " event\r\n";
}

// The bytes a run wrote to one stream and where each of its writes ended.
struct Stream {
  std::string bytes;
  std::vector<std::size_t> ends;

  // Whether got is what the first writes of this stream wrote, no write cut.
  [[nodiscard]] bool whole_prefix(const std::string& got) const {
    if (got.empty()) return true;
    return std::binary_search(ends.begin(), ends.end(), got.size()) &&
           bytes.compare(0, got.size(), got) == 0;
  }
};

struct Trace {
  Stream out;
  Stream err;
  Stream file;
  int writes = 0;  // write calls of the whole run, to any stream
};

std::string unhex(std::string_view escaped) {
  std::string bytes;
  // strace -xx writes every byte as four characters: \x41.
  for (std::size_t i = 0; i + 4 <= escaped.size(); i += 4) {
    bytes += static_cast<char>(std::stoi(std::string(escaped.substr(i + 2, 2)), nullptr, 16));
  }
  return bytes;
}

// One write call as strace -y -xx logs it:
//   write(3<\x2f\x74...>, "\x20\x53...", 5) = 5
struct WriteCall {
  int fd = -1;
  std::string target;  // the path or pipe the descriptor stands for
  std::string bytes;   // what the call handed over
  long written = -1;   // what it returned
};

std::optional<WriteCall> parse_write(std::string_view line) {
  auto take = [&line](std::string_view prefix) {
    if (line.substr(0, prefix.size()) != prefix) return false;
    line.remove_prefix(prefix.size());
    return true;
  };
  auto up_to = [&line](char end) {
    const std::size_t at = line.find(end);
    const std::string_view part = line.substr(0, at);
    line.remove_prefix(at == std::string_view::npos ? line.size() : at + 1);
    return part;
  };
  WriteCall call;
  if (!take("write(")) return std::nullopt;
  call.fd = std::stoi(std::string(up_to('<')));
  call.target = unhex(up_to('>'));
  if (!take(", \"")) return std::nullopt;
  call.bytes = unhex(up_to('"'));
  up_to('=');
  call.written = std::stol(std::string(line));
  return call;
}

std::string strace_path() {
  for (const char* path : {"/usr/bin/strace", "/bin/strace"}) {
    if (access(path, X_OK) == 0) return path;
  }
  return "";
}

// Whether the process catches the three events, which it does once the
// library has started taking them.
bool takes_events(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long blocked = std::stoull(line.substr(7), nullptr, 16);
      constexpr unsigned long long kTaken =
          (1ull << (SIGINT - 1)) | (1ull << (SIGQUIT - 1)) | (1ull << (SIGHUP - 1));
      return (blocked & kTaken) == kTaken;
    }
  }
  return false;
}

// Waits until the process takes the events; false when it ended first.
bool wait_until_taking_events(int pid, const std::atomic<bool>& ended) {
  while (!ended) {
    if (takes_events(pid)) return true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

struct Program {
  std::string path;
  std::string input;
  std::string file_name;
};

struct Interrupted {
  RunResult result;
  std::string file;
};

// One run in a fresh directory; with an event, that event is sent the given
// time after the program has started taking events. Without one, worked_for
// (if given) receives the time from that start until the file had reached
// final_size: the work done before the end of the input, without the
// failure report that comes then.
Interrupted run_once(const Program& program, const Event* event, Clock::duration after,
                     Clock::duration* worked_for = nullptr, std::size_t final_size = 0) {
  TempDir dir;
  RunOptions options;
  options.input = program.input;
  options.directory = dir.path();
  const std::string file = dir.file(program.file_name);
  std::atomic<bool> finished{false};  // run_program has returned
  std::thread sender;
  options.on_started = [&](int pid) {
    sender = std::thread([&, pid] {
      if (!wait_until_taking_events(pid, finished)) return;
      const Clock::time_point ready = Clock::now();
      if (event != nullptr) {
        std::this_thread::sleep_for(after);
        if (!finished) kill(pid, event->signal);
        return;
      }
      if (worked_for == nullptr) return;
      auto size = [&file] {
        std::error_code missing;
        const auto bytes = std::filesystem::file_size(file, missing);
        return missing ? 0 : bytes;
      };
      while (!finished && size() < final_size) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      }
      *worked_for = Clock::now() - ready;
    });
  };
  Interrupted run{dotra::testing::run_program(program.path, options), ""};
  finished = true;
  sender.join();
  if (std::filesystem::exists(file)) run.file = dir.read(program.file_name);
  return run;
}

// The writes of an uninterrupted run, as strace records them. Empty when
// strace cannot trace here.
std::optional<Trace> trace_writes(const Program& program, RunResult* result) {
  const std::string strace = strace_path();
  if (strace.empty()) return std::nullopt;
  TempDir dir;
  const std::string log = dir.file("strace.log");
  RunOptions options;
  options.input = program.input;
  options.directory = dir.path();
  options.arguments = {"-qq", "-y",          "-xx", "-s", "1000000",
                       "-e",  "trace=write", "-o",  log,  program.path};
  *result = dotra::testing::run_program(strace, options);
  std::ifstream in(log);
  const std::string file_suffix = "/" + program.file_name;
  Trace trace;
  bool any = false;
  for (std::string line; std::getline(in, line);) {
    std::optional<WriteCall> call = parse_write(line);
    if (!call) continue;
    any = true;
    ++trace.writes;
    if (call->written < 0) continue;
    call->bytes.resize(static_cast<std::size_t>(call->written));
    const std::string& target = call->target;
    Stream* stream = nullptr;
    if (target.size() >= file_suffix.size() &&
        target.compare(target.size() - file_suffix.size(), file_suffix.size(), file_suffix) == 0) {
      stream = &trace.file;
    } else if (call->fd == 1) {
      stream = &trace.out;
    } else if (call->fd == 2) {
      stream = &trace.err;
    }
    if (stream == nullptr) continue;
    stream->bytes += call->bytes;
    stream->ends.push_back(stream->bytes.size());
  }
  if (!any) return std::nullopt;
  return trace;
}

// Interrupts the program kRuns times at random moments of its run, the
// three events in turn, and checks every run against the uninterrupted one.
// On a busy machine an event may come after a run has ended; such a run is
// checked as a whole one, and another run is made in its place.
void interrupt_anywhere(const Program& program) {
  RunResult traced;
  const std::optional<Trace> trace = trace_writes(program, &traced);
  if (!trace) GTEST_SKIP() << "strace cannot record the writes here";

  // The uninterrupted run writes what the trace shows, in the same form.
  // The events come within the shortest work of three uninterrupted runs,
  // so that a slow one does not send most of them after the end.
  const std::size_t final_size = trace->file.bytes.size();
  Clock::duration worked_for{};
  const Interrupted whole = run_once(program, nullptr, {}, &worked_for, final_size);
  for (int i = 0; i < 2; ++i) {
    Clock::duration again{};
    run_once(program, nullptr, {}, &again, final_size);
    if (again > Clock::duration::zero()) worked_for = std::min(worked_for, again);
  }
  ASSERT_GT(worked_for, Clock::duration::zero());
  ASSERT_BYTES(whole.result.out, trace->out.bytes);
  ASSERT_BYTES(before_report(whole.result.err), before_report(trace->err.bytes));
  ASSERT_BYTES(whole.file, trace->file.bytes);
  ASSERT_EQ(whole.result.exit_status, traced.exit_status);
  ASSERT_EQ(whole.result.exit_status, 24);  // the end of the input
  ASSERT_FALSE(trace->file.bytes.empty());

  std::mt19937 random(20261220);
  const auto latest = std::chrono::duration_cast<std::chrono::microseconds>(worked_for) * 9 / 10;
  std::uniform_int_distribution<long long> moment(0, latest.count());

  int interrupted = 0;
  for (int first = 0; interrupted < kRuns && first < kAttempts; first += kAtOnce) {
    std::vector<std::future<Interrupted>> batch;
    std::vector<std::pair<const Event*, long long>> sent;
    for (int i = first; i < first + kAtOnce; ++i) {
      const Event* event = &kEvents[i % 3];
      const long long at = moment(random);
      sent.emplace_back(event, at);
      batch.push_back(std::async(std::launch::async, [&program, event, at] {
        return run_once(program, event, std::chrono::microseconds(at));
      }));
    }
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const Interrupted run = batch[i].get();
      const Event& event = *sent[i].first;
      SCOPED_TRACE(std::string(event.name) + " after " + std::to_string(sent[i].second) + " us");
      ASSERT_FALSE(run.result.timed_out);
      ASSERT_EQ(run.result.signal, 0);
      if (run.result.exit_status == whole.result.exit_status) {
        // The run was over before the event came: it is the whole run.
        EXPECT_BYTES(run.result.out, whole.result.out);
        EXPECT_BYTES(before_report(run.result.err), before_report(whole.result.err));
        EXPECT_BYTES(run.file, whole.file);
        continue;
      }
      ++interrupted;
      EXPECT_EQ(run.result.exit_status, event.exit_status);
      const std::string report = report_line(event);
      ASSERT_GE(run.result.err.size(), report.size()) << run.result.err;
      const std::size_t before = run.result.err.size() - report.size();
      EXPECT_BYTES(run.result.err.substr(before), report);
      EXPECT_TRUE(trace->err.whole_prefix(run.result.err.substr(0, before)));
      EXPECT_TRUE(trace->out.whole_prefix(run.result.out));
      EXPECT_TRUE(trace->file.whole_prefix(run.file))
          << run.file.size() << " of " << trace->file.bytes.size() << " bytes";
    }
  }
  // Enough events must have come in time for the test to mean anything.
  EXPECT_GE(interrupted, kRuns / 2);
}

// Kills the program at its cut of the old file and at each of its writes in
// turn, through strace, with an old file in place. Whatever moment it dies,
// the file is the old one whole or made of the first writes of a whole run:
// never a new record followed by what is left of the old file.
void kill_anywhere(const Program& program) {
  RunResult traced;
  const std::optional<Trace> trace = trace_writes(program, &traced);
  if (!trace) GTEST_SKIP() << "strace cannot record the writes here";
  ASSERT_FALSE(trace->file.bytes.empty());
  // Longer than the first record of either program.
  std::string old;
  for (int i = 1; i <= 6; ++i) old += "OLD RECORD " + std::to_string(i) + "\r\n";
  std::vector<std::string> moments = {"ftruncate"};
  for (int k = 1; k <= trace->writes; ++k) moments.push_back("write:when=" + std::to_string(k));
  int killed = 0;
  for (const std::string& moment : moments) {
    SCOPED_TRACE("killed at " + moment);
    TempDir dir;
    dir.write(program.file_name, old);
    RunOptions options;
    options.input = program.input;
    options.directory = dir.path();
    options.arguments = {"-qq",       "-o", "/dev/null", "-e", "inject=" + moment + ":signal=KILL",
                         program.path};
    const RunResult run = dotra::testing::run_program(strace_path(), options);
    ASSERT_FALSE(run.timed_out);
    if (run.signal == SIGKILL) ++killed;
    const std::string file = dir.read(program.file_name);
    EXPECT_TRUE(file == old || trace->file.whole_prefix(file)) << file;
  }
  EXPECT_EQ(killed, static_cast<int>(moments.size()));
}

}  // namespace

TEST(NothingLost, EncoderKilledAnywhere) {
  kill_anywhere({dotra::testing::encoder_path(), "0\nSOS\n'E T'\n", "dotra_out.txt"});
}

TEST(NothingLost, DecoderKilledAnywhere) {
  kill_anywhere({dotra::testing::decoder_path(), "x\ne\n...|---|...\n", "dotra_in.txt"});
}

TEST(NothingLost, EncoderInterruptedAnywhere) {
  std::string input = "1\n";
  for (const char* text : {"SOS_ANSWER_1234567890?!@", "'HELLO WORLD, HELLO SKY / AND SEA'",
                           "*ошибка*", "ПРИВЕТ_МИР_ЁЖ_Щука", "#$%^&"}) {
    input += cp866(text) + "\n";
  }
  // An echo of two records.
  std::string long_text;
  for (int i = 0; i < 22; ++i) long_text += "E T ";
  input += "'" + long_text + "'\n";
  interrupt_anywhere({dotra::testing::encoder_path(), input, "dotra_out.txt"});
}

TEST(NothingLost, DecoderInterruptedAnywhere) {
  std::string input = "x\ne\n";
  const std::string long_line(100, '.');
  for (int i = 0; i < 250; ++i) {
    for (const std::string& line : {std::string("...|---|..."), std::string("-.-.|.-|-...-|-.."),
                                    long_line, std::string("'.- -...|.'")}) {
      input += line + "\n";
    }
  }
  interrupt_anywhere({dotra::testing::decoder_path(), input, "dotra_in.txt"});
}
