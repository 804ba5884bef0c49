// The schedule of keying's timed waits, on a fake clock: every step ends at
// the previous planned end plus its own duration, lateness is made up and
// does not add up, and a schedule far behind starts afresh.
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sound/schedule.hpp"
#include "sound/sound.hpp"
#include "support/fake_clock.hpp"

using dotra::sound::Schedule;
using dotra::sound::ScheduledWaits;
using dotra::sound::StallWatch;
using dotra::sound::TimedSound;
using dotra::testing::FakeClock;

namespace {

constexpr std::int64_t kMs = FakeClock::kMs;

// The tones and pauses of "sos" at 20 ms, in milliseconds.
const std::vector<std::int64_t> kSos = {20, 20, 20, 20, 20, 60, 60, 20, 60,
                                        20, 60, 60, 20, 20, 20, 20, 20, 60};

TEST(Schedule, EveryStepEndsOnTheScheduleAndLatenessDoesNotAddUp) {
  struct Case {
    const char* name;
    std::int64_t between;  // time spent between two steps (writing a mark)
    std::int64_t late;     // how late every wait wakes
    int repeats;           // of the text, in one schedule
  };
  const Case cases[] = {
      {"exact clock, nothing between", 0, 0, 1},
      {"work between the steps", kMs / 3, 0, 1},
      {"late wake-ups", 0, 3 * kMs / 10, 1},
      {"both, over a long text", kMs / 5, 3 * kMs / 10, 500},
      {"a wake-up later than a step is long", kMs / 5, 25 * kMs, 20},
  };
  for (const Case& c : cases) {
    FakeClock clock;
    clock.late = c.late;
    TimedSound sound(clock);
    const std::int64_t start = clock.now();
    std::vector<std::int64_t> planned;
    std::int64_t ideal = 0;
    for (int r = 0; r < c.repeats; ++r) {
      for (std::size_t i = 0; i < kSos.size(); ++i) {
        if (i % 2 == 0) {
          sound.tone(kSos[i]);
        } else {
          sound.pause(kSos[i]);
        }
        clock.advance(c.between);
        ideal += kSos[i] * kMs;
        planned.push_back(start + ideal);
      }
    }
    EXPECT_EQ(clock.deadlines, planned) << c.name;
    // The whole text is as late as its last wake-up, however long it is.
    EXPECT_EQ(clock.woke.back(), start + ideal + c.late) << c.name;
  }
}

TEST(Schedule, AStepPlannedLateByMoreThanTheBoundStartsAfreshFromNow) {
  struct Case {
    std::int64_t behind;  // how long after the planned end the next step begins
    bool afresh;
  };
  const Case cases[] = {
      {0, false},
      {40 * kMs, false},
      {Schedule::kMostBehindNs, false},
      {Schedule::kMostBehindNs + 1, true},
      {150 * kMs, true},   // the bound is a tenth of a second, not more
      {5000 * kMs, true},  // stopped with Ctrl-Z and resumed
  };
  for (const Case& c : cases) {
    Schedule schedule;
    const std::int64_t first_end = schedule.plan(1000 * kMs, 60);
    ASSERT_EQ(first_end, 1060 * kMs);
    const std::int64_t now = first_end + c.behind;
    const std::int64_t expected = c.afresh ? now + 20 * kMs : first_end + 20 * kMs;
    EXPECT_EQ(schedule.plan(now, 20), expected) << c.behind;
  }
}

TEST(Schedule, StartsAfreshWithEachTextAndSkipsStepsWithoutDuration) {
  FakeClock clock;
  TimedSound sound(clock);
  sound.tone(20);
  clock.advance(7 * kMs);  // the totals and the next prompt
  sound.idle();            // waiting for the next text
  clock.advance(2 * kMs);
  const std::int64_t text_start = clock.now();
  for (const std::int64_t none :
       {std::int64_t{0}, std::int64_t{-20}, std::numeric_limits<std::int64_t>::min()}) {
    sound.tone(none);
    sound.pause(none);
  }
  sound.tone(60);
  sound.pause(0);
  sound.pause(20);
  EXPECT_EQ(clock.deadlines.size(), 3u);  // nothing waited for the empty steps
  EXPECT_EQ(clock.deadlines[1], text_start + 60 * kMs);
  EXPECT_EQ(clock.deadlines[2], text_start + 80 * kMs);
}

TEST(Schedule, TheLongestDurationsPlanWithoutOverflow) {
  Schedule schedule;
  const std::int64_t longest = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 7;
  EXPECT_EQ(schedule.plan(kMs, longest), kMs + longest * kMs);
  Schedule near_the_end;
  const std::int64_t late_clock = std::numeric_limits<std::int64_t>::max() - kMs;
  EXPECT_EQ(near_the_end.plan(late_clock, longest), std::numeric_limits<std::int64_t>::max());
}

// A call that itself blocks for about its duration, such as a tone
// generator's, is measured against the schedule.
TEST(ScheduledWaits, WhatABlockingCallOverrunsIsTakenOffTheNextStep) {
  struct Case {
    std::int64_t call_takes;   // the tone of 60 ms blocks this long
    std::int64_t pause_wakes;  // when the pause of 60 ms that follows ends
  };
  const Case cases[] = {
      {60 * kMs, 120 * kMs},
      {0, 120 * kMs},          // returned at once: the tone's time is waited
      {85 * kMs, 120 * kMs},   // overran by 25 ms: the pause is 35 ms
      {150 * kMs, 150 * kMs},  // overran past the pause: it returns at once
  };
  for (const Case& c : cases) {
    FakeClock clock;
    ScheduledWaits waits(clock);
    const std::int64_t start = clock.now();
    waits.step(60, [&] { clock.advance(c.call_takes); });
    waits.wait(60);
    EXPECT_EQ(clock.woke.back() - start, c.pause_wakes) << c.call_takes;
    waits.wait(20);
    EXPECT_EQ(clock.woke.back() - start, std::max<std::int64_t>(140 * kMs, c.pause_wakes))
        << c.call_takes;
  }
}

// Waits on a device that takes nothing add up to the 2 s stall limit; a
// wait that a stopped process overran counts only for its own length and a
// tenth of a second, and anything taken starts the count afresh.
TEST(StallWatch, OnlyTheTimeMeantToBeWaitedCountsTowardsAStall) {
  struct Case {
    const char* name;
    std::vector<std::int64_t>
        elapsed;  // each of 100 ms waits, in ms; -1: the device took something
    bool stalled;
  };
  const std::vector<std::int64_t> on_time(19, 100);
  std::vector<std::int64_t> one_more = on_time;
  one_more.push_back(100);
  std::vector<std::int64_t> late = {250, 250, 250, 250, 250, 250, 250, 250, 250, 250};
  std::vector<std::int64_t> progress = on_time;
  progress.push_back(-1);
  progress.insert(progress.end(), on_time.begin(), on_time.end());
  const Case cases[] = {
      {"1.9 s of waits", on_time, false},
      {"2 s of waits", one_more, true},
      {"ten waits each 150 ms late", late, true},  // each counts 200 ms
      {"1.9 s, something taken, 1.9 s", progress, false},
  };
  for (const Case& c : cases) {
    StallWatch watch;
    bool going = true;
    for (const std::int64_t ms : c.elapsed) {
      if (ms < 0) {
        watch.progress();
      } else {
        going = watch.count(100 * kMs, ms * kMs);
      }
    }
    EXPECT_EQ(!going, c.stalled) << c.name;
  }
  // Stopped with Ctrl-Z for 3 s inside a wait of 1 ms, after 1.8 s of
  // waits: no stall yet.
  StallWatch watch;
  for (int i = 0; i < 18; ++i) ASSERT_TRUE(watch.count(100 * kMs, 100 * kMs));
  EXPECT_TRUE(watch.count(1 * kMs, 3000 * kMs));
}

}  // namespace
