#include "sound/linux/tone_synth.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <numeric>

namespace dotra::sound::synth {

std::int64_t sample_count(std::int64_t ms, unsigned rate) {
  if (ms <= 0) return 0;
  // Split at whole seconds so that no product overflows.
  return ms / 1000 * rate + (ms % 1000 * rate + 500) / 1000;
}

Tone::Tone(std::int64_t samples, unsigned rate)
    : length_(std::max<std::int64_t>(samples, 0)),
      edge_(std::min(sample_count(kEdgeMs, rate), length_ / 2)) {
  // The sine repeats exactly after rate / gcd(rate, f) samples, which hold
  // f / gcd(rate, f) whole cycles: a table of that period keeps the phase
  // exact however long the tone lasts.
  const unsigned g = std::gcd(rate, static_cast<unsigned>(kToneHz));
  const unsigned samples_per_period = rate / g;
  const unsigned cycles = static_cast<unsigned>(kToneHz) / g;
  period_.resize(samples_per_period);
  for (unsigned k = 0; k < samples_per_period; ++k) {
    const auto phase =
        static_cast<double>(static_cast<std::uint64_t>(k) * cycles % samples_per_period);
    period_[k] = std::sin(2.0 * std::numbers::pi * phase / samples_per_period);
  }
}

double rise(std::int64_t i, std::int64_t edge) {
  if (i >= edge) return 1.0;
  if (i <= 0) return 0.0;
  return 0.5 *
         (1.0 - std::cos(std::numbers::pi * static_cast<double>(i) / static_cast<double>(edge)));
}

// Raised cosine over the edge at each end, 1 between them.
double Tone::gain(std::int64_t i) const { return rise(std::min(i, length_ - 1 - i), edge_); }

std::size_t Tone::next(std::span<std::int16_t> out) {
  const auto n = static_cast<std::size_t>(
      std::min<std::int64_t>(remaining(), static_cast<std::int64_t>(out.size())));
  const auto period = static_cast<std::int64_t>(period_.size());
  for (std::size_t k = 0; k < n; ++k) {
    const std::int64_t i = position_ + static_cast<std::int64_t>(k);
    const double value = kAmplitude * gain(i) * period_[static_cast<std::size_t>(i % period)];
    out[k] = static_cast<std::int16_t>(std::lround(value));
  }
  position_ += static_cast<std::int64_t>(n);
  return n;
}

}  // namespace dotra::sound::synth
