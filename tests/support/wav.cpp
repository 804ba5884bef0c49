/*
 * Writes the ALSA configuration for recording to a WAV file, reads such a file back into samples,
 * and measures them. The tones found in a recording and the rhythm computed from the codes are
 * both half-open sample ranges, so they can be compared directly. The functions share no state.
 */
#include "support/wav.hpp"

#include <fstream>
#include <iterator>

namespace dotra::testing {
namespace {

std::uint32_t u32(const std::string& d, std::size_t at) {
  std::uint32_t v = 0;
  // Goes from the last byte to the first, as the fields are little-endian: 44 AC 00 00 gives
  // 0xAC44, or 44100. The cast keeps bytes from 0x80 on from turning negative.
  for (std::size_t i = 4; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(d[at + i]);
  return v;
}

std::uint16_t u16(const std::string& d, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(d[at]) |
                                    (static_cast<unsigned char>(d[at + 1]) << 8));
}

// round(ms × rate / 1000), computed independently of the program's own code.
std::int64_t samples_of(std::int64_t ms, unsigned rate) { return (ms * rate * 2 + 1000) / 2000; }

}  // namespace

std::string wav_file_device(const std::string& wav_path) {
  return "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \"" + wav_path +
         "\"\n  format \"wav\"\n}\n";
}

std::optional<Wav> read_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0)
    return std::nullopt;
  // The RIFF size leaves out its own eight leading bytes: a 48-byte file must say 40.
  if (u32(d, 4) != d.size() - 8) return std::nullopt;
  Wav wav;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= d.size();) {
    const std::string id = d.substr(at, 4);
    const std::uint32_t size = u32(d, at + 4);
    const std::size_t body = at + 8;
    if (body + size > d.size()) return std::nullopt;
    if (id == "fmt ") {
      // The size test comes first, so that the fields read after it lie inside the chunk.
      if (size < 16 || u16(d, body) != 1 || u16(d, body + 2) != 1 || u16(d, body + 14) != 16) {
        return std::nullopt;
      }
      wav.rate = u32(d, body + 4);
      have_format = true;
    } else if (id == "data") {
      if (!have_format || size % 2 != 0) return std::nullopt;
      wav.samples.resize(size / 2);
      for (std::size_t i = 0; i < wav.samples.size(); ++i) {
        wav.samples[i] = static_cast<std::int16_t>(u16(d, body + 2 * i));
      }
      return wav;
    }
    // Chunks are padded to an even length that their size does not count: after 5 bytes, skip 6.
    at = body + size + size % 2;
  }
  return std::nullopt;
}

std::vector<Segment> find_tones(const std::vector<std::int16_t>& samples,
                                std::int64_t min_silence) {
  std::vector<Segment> tones;
  const auto n = static_cast<std::int64_t>(samples.size());
  std::int64_t zeros = 0;
  for (std::int64_t i = 0; i < n; ++i) {
    if (samples[static_cast<std::size_t>(i)] == 0) {
      ++zeros;
      continue;
    }
    // With min_silence 3, the samples 5 0 0 7 0 0 0 9 give [0, 4) and [7, 8): the shorter run
    // stays inside its tone.
    if (tones.empty() || zeros >= min_silence) {
      tones.push_back({true, i, i + 1});
    } else {
      tones.back().end = i + 1;
    }
    zeros = 0;
  }
  return tones;
}

std::vector<Segment> ideal_rhythm(const std::vector<std::string_view>& codes, std::int64_t dot_ms,
                                  unsigned rate) {
  std::vector<Segment> out;
  std::int64_t at = 0;
  auto add = [&](bool tone, std::int64_t dots) {
    // Each stretch is rounded as a whole: at 5 ms and 22050 Hz a dot is 110 samples, but three are
    // 331, not 330.
    const std::int64_t n = samples_of(dots * dot_ms, rate);
    out.push_back({tone, at, at + n});
    at += n;
  };
  for (const std::string_view code : codes) {
    if (code == "*") {
      add(true, 7);
      continue;
    }
    for (std::size_t i = 0; i < code.size(); ++i) {
      add(true, code[i] == '-' ? 3 : 1);
      add(false, i + 1 < code.size() ? 1 : 3);
    }
  }
  return out;
}

std::int64_t sign_changes(const std::vector<std::int16_t>& samples, std::int64_t from,
                          std::int64_t to) {
  std::int64_t changes = 0;
  int last = 0;
  for (std::int64_t i = from; i < to; ++i) {
    const int v = samples[static_cast<std::size_t>(i)];
    const int sign = (v > 0) - (v < 0);
    // Zeros keep the last sign, so 5 0 -3 counts one change.
    if (sign != 0 && last != 0 && sign != last) ++changes;
    if (sign != 0) last = sign;
  }
  return changes;
}

}  // namespace dotra::testing
