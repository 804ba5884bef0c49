#include "sound/schedule.hpp"

#include <limits>

namespace dotra::sound {

std::int64_t Schedule::plan(std::int64_t now, std::int64_t ms) {
  if (ms <= 0) return running_ ? end_ : now;
  if (!running_ || now - end_ > kMostBehindNs) {
    end_ = now;
    running_ = true;
  }
  // Durations reach 7 × the largest dot time, about 1.5e16 ns: far from the
  // limit, but a clock read near it must not wrap round.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::int64_t length = ms > kMax / 1000000 ? kMax : ms * 1000000;
  end_ = end_ > kMax - length ? kMax : end_ + length;
  return end_;
}

}  // namespace dotra::sound
