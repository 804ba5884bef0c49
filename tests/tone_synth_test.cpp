// The samples of keying: counts per duration and the shape of a tone.
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "sound/linux/tone_synth.hpp"
#include "support/wav.hpp"

namespace synth = dotra::sound::synth;
using dotra::testing::sign_changes;

namespace {

std::vector<std::int16_t> whole_tone(std::int64_t samples, unsigned rate, std::size_t chunk) {
  synth::Tone tone(samples, rate);
  std::vector<std::int16_t> out;
  std::vector<std::int16_t> buffer(chunk);
  while (const std::size_t n = tone.next(buffer))
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
  return out;
}

TEST(SampleCount, IsTheRoundedProductOfDurationAndRate) {
  struct Case {
    std::int64_t ms;
    unsigned rate;
    std::int64_t samples;
  };
  const std::int64_t longest = std::int64_t{std::numeric_limits<std::int32_t>::max()} * 7;
  const Case cases[] = {
      {0, 48000, 0},
      {-1, 48000, 0},
      {std::numeric_limits<std::int64_t>::min(), 48000, 0},
      {1, 48000, 48},
      {50, 48000, 2400},
      {1, 44100, 44},        // 44.1
      {10, 22050, 221},      // 220.5 rounds up
      {3, 22050, 66},        // 66.15
      {1999, 44100, 88156},  // 88155.9, across a whole second
      {longest, 48000, longest * 48},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(synth::sample_count(c.ms, c.rate), c.samples) << c.ms << " ms at " << c.rate;
  }
}

TEST(Tone, IsExactlyAsLongAsAskedWhateverTheChunks) {
  for (const std::int64_t n : {0, 1, 2, 3, 479, 480, 481, 2400, 100001}) {
    const auto one_go = whole_tone(n, 48000, 1 << 17);
    ASSERT_EQ(static_cast<std::int64_t>(one_go.size()), n);
    // The phase and the edges carry on across pieces of any size.
    EXPECT_EQ(whole_tone(n, 48000, 7), one_go) << n;
    EXPECT_EQ(whole_tone(n, 48000, 1024), one_go) << n;
  }
}

TEST(Tone, StartsAndEndsAtZeroAndStaysWithinHalfScale) {
  for (const unsigned rate : {48000u, 44100u, 8000u}) {
    for (const std::int64_t n : {2, 3, 100, 2400, 7 * 2400 + 13}) {
      const auto s = whole_tone(n, rate, 1024);
      EXPECT_EQ(s.front(), 0) << rate << " " << n;
      EXPECT_EQ(s.back(), 0) << rate << " " << n;
      for (const auto v : s) ASSERT_LE(std::abs(v), synth::kAmplitude) << rate << " " << n;
    }
  }
}

TEST(Tone, RisesAndFallsOverFiveMillisecondsThenHoldsFullAmplitude) {
  const std::int64_t n = 2400;  // 50 ms at 48000 Hz
  const auto s = whole_tone(n, 48000, 1024);
  const std::int64_t edge = 240;
  auto peak = [&s](std::int64_t from) {  // over one whole cycle
    int p = 0;
    for (std::int64_t i = from; i < from + 48; ++i)
      p = std::max(p, std::abs(int{s[static_cast<std::size_t>(i)]}));
    return p;
  };
  // Peaks of every cycle grow through the rising edge and shrink through the
  // falling one.
  for (std::int64_t c = 0; c + 48 <= edge; c += 48) {
    EXPECT_LT(peak(c), peak(c + 48)) << c;
    EXPECT_LT(peak(n - 48 - c), peak(n - 96 - c)) << c;
  }
  EXPECT_LT(peak(0), 1000);
  EXPECT_LT(peak(n - 48), 1000);
  for (std::int64_t c = edge; c + 48 <= n - edge; c += 48) ASSERT_EQ(peak(c), 16384) << c;
}

TEST(Tone, TooShortForTwoWholeEdgesStillReachesFullAmplitudeInItsMiddle) {
  const auto s = whole_tone(265, 48000, 1024);  // 5.5 ms
  EXPECT_EQ(s[132], -16384);
}

TEST(Tone, Is1000HzAtEveryRate) {
  for (const unsigned rate : {48000u, 44100u, 22050u, 8000u}) {
    const auto s = whole_tone(rate, rate, 4096);  // one second
    // 1000 cycles, two sign changes each; the edges cost at most one cycle.
    const std::int64_t changes = sign_changes(s, 0, static_cast<std::int64_t>(s.size()));
    EXPECT_GE(changes, 1998) << rate;
    EXPECT_LE(changes, 2000) << rate;
  }
}

}  // namespace
