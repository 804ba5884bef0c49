// Which event a SIGTERM is, in a process of its own (a death test) that takes
// the signals as the programs do: the closed window when a hang-up came
// with it, whether the hang-up is still waiting to be taken or was taken
// just after it; the end by the signal itself otherwise. The handler ends
// the process with 10 plus the event.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/events.hpp"

namespace {

void exit_with_event(int event) { ::_exit(10 + event); }

void block(int signal_number, int how) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal_number);
  pthread_sigmask(how, &set, nullptr);
}

void to_main_thread(int signal_number) { syscall(SYS_tgkill, getpid(), getpid(), signal_number); }

[[noreturn]] void wait_for_the_handler() {
  for (;;) pause();
}

// SIGTERM comes while a SIGHUP sent to the process waits, not yet taken:
// the main thread blocks it.
[[noreturn]] void term_with_hang_up_waiting() {
  dotra::platform::start_control_events(&exit_with_event);
  block(SIGHUP, SIG_BLOCK);
  kill(getpid(), SIGHUP);
  to_main_thread(SIGTERM);
  wait_for_the_handler();
}

// SIGTERM, then SIGHUP (the main thread's own, then the process's), both
// taken by the main thread before the event thread may look: on one
// processor, where the main thread runs ahead of every other thread of the
// process until it waits. then is the signal sent after SIGTERM.
[[noreturn]] void term_then_taken(int then) {
  dotra::platform::start_control_events(&exit_with_event);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(sched_getcpu(), &one);
  // Every thread of the process on this processor.
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
    (void)sched_setaffinity(std::stoi(task.path().filename().string()), sizeof one, &one);
  }
  sched_param first{};
  first.sched_priority = 1;
  if (sched_setscheduler(0, SCHED_FIFO, &first) != 0) ::_exit(99);
  block(SIGTERM, SIG_BLOCK);
  block(then, SIG_BLOCK);
  to_main_thread(SIGTERM);
  kill(getpid(), then);
  sigset_t none;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, nullptr);  // SIGTERM first: the thread's own
  wait_for_the_handler();
}

bool can_run_first() {
  sched_param first{};
  first.sched_priority = 1;
  sched_param before{};
  const int policy = sched_getscheduler(0);
  sched_getparam(0, &before);
  if (sched_setscheduler(0, SCHED_FIFO, &first) != 0) return false;
  sched_setscheduler(0, policy, &before);
  return true;
}

TEST(TerminateEventDeathTest, IsTheClosedWindowWhenAHangUpWaits) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(term_with_hang_up_waiting(), ::testing::ExitedWithCode(10 + 2), "");
}

TEST(TerminateEventDeathTest, IsTheClosedWindowWhenAHangUpWasTakenRightAfterIt) {
  if (!can_run_first()) GTEST_SKIP() << "no real-time scheduling for this process";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(term_then_taken(SIGHUP), ::testing::ExitedWithCode(10 + 2), "");
  // Another event after it is no hang-up: the end by the signal itself.
  EXPECT_EXIT(term_then_taken(SIGQUIT), ::testing::ExitedWithCode(10 + 3), "");
}

}  // namespace
