// The samples of keying, free of any device: how many samples a duration
// takes at a rate, and the 1000 Hz tone with its raised-cosine edges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dotra::sound::synth {

inline constexpr int kToneHz = 1000;
// Each edge rises (or falls) over this long, inside the tone's own duration.
inline constexpr int kEdgeMs = 5;
// About half of full scale for 16-bit samples.
inline constexpr double kAmplitude = 16384.0;

// round(ms × rate / 1000), exact in integers; 0 for ms of 0 or less.
std::int64_t sample_count(std::int64_t ms, unsigned rate);

// The raised cosine of an edge of edge samples at its sample i: 0 at 0,
// rising to 1 at edge and after.
double rise(std::int64_t i, std::int64_t edge);

// The samples of one tone of a given length, produced piece by piece. The
// tone starts at phase 0; the first and the last sample are 0.
class Tone {
 public:
  // rate must be above 0.
  Tone(std::int64_t samples, unsigned rate);

  // Fills the front of out with the next samples; returns how many were
  // filled (0 once the tone is complete).
  std::size_t next(std::span<std::int16_t> out);
  [[nodiscard]] std::int64_t remaining() const { return length_ - position_; }

 private:
  double gain(std::int64_t i) const;

  std::vector<double> period_;  // one whole number of cycles, sampled
  std::int64_t length_;
  std::int64_t edge_;  // samples of each edge
  std::int64_t position_ = 0;
};

}  // namespace dotra::sound::synth
