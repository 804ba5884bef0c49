// A clock for tests of timed waits: time moves only when a test moves it or
// a wait ends, and every wait may wake a set time late.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "sound/schedule.hpp"

namespace dotra::testing {

class FakeClock final : public sound::Clock {
 public:
  static constexpr std::int64_t kMs = 1000000;

  std::int64_t now() override { return now_; }
  void wait_until(std::int64_t at) override {
    deadlines.push_back(at);
    now_ = std::max(now_, at) + late;
    woke.push_back(now_);
  }
  void advance(std::int64_t ns) { now_ += ns; }

  std::int64_t late = 0;                // every wait wakes this much after its time
  std::vector<std::int64_t> deadlines;  // the time each wait was asked to end at
  std::vector<std::int64_t> woke;       // the time each wait ended

 private:
  std::int64_t now_ = 5000 * kMs;  // some time after the clock's origin
};

}  // namespace dotra::testing
