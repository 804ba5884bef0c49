// Reading what ALSA's file plugin wrote, and the rhythm it should hold.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dotra::testing {

struct Wav {
  unsigned rate = 0;
  std::vector<std::int16_t> samples;
};

// An ALSA configuration (for ~/.asoundrc) whose default device writes
// everything played to a WAV file, without any sound card.
std::string wav_file_device(const std::string& wav_path);

// A mono 16-bit PCM WAV file whose header agrees with its length; nullopt
// for anything else (missing, cut short, another format).
std::optional<Wav> read_wav(const std::string& path);

// A stretch of samples: a tone or the silence after one.
struct Segment {
  bool tone = false;
  std::int64_t begin = 0;  // first sample
  std::int64_t end = 0;    // one past the last
  [[nodiscard]] std::int64_t length() const { return end - begin; }
};

// The tones of a recording: stretches split by runs of at least
// min_silence samples that are exactly zero.
std::vector<Segment> find_tones(const std::vector<std::int16_t>& samples, std::int64_t min_silence);

// The ideal rhythm of keyed codes at a dot time, sample by sample: each
// element's tone, then one dot of gap, three after the last element. "*"
// is the unlisted-character signal: a tone of 7 dots and no gap.
std::vector<Segment> ideal_rhythm(const std::vector<std::string_view>& codes, std::int64_t dot_ms,
                                  unsigned rate);

// Sign changes of the samples in [from, to): two per cycle.
std::int64_t sign_changes(const std::vector<std::int16_t>& samples, std::int64_t from,
                          std::int64_t to);

}  // namespace dotra::testing
