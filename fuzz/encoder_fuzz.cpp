// A whole run of the Encoder, driven by arbitrary bytes as standard input,
// with a sound back-end that records every tone and pause among the writes.
// The run ends only when a read fails; besides crashes it checks every
// pass: each character of the text, after its progress mark, sounds its
// code from the alphabet typed out below (dots 1, dashes 3, the gaps 1 and
// 3 dot times, an unlisted character one tone of 7 and no pause) and writes
// the same code as its marks; the count is the text's used length; the
// error text alone gives seven dots, each followed by one dot time; and the
// console shows the dialogue typed out in the test support. Once more with
// a write that fails part-way, at a byte chosen from the input.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoder/dotra.hpp"
#include "encoder/testing.hpp"
#include "harness.hpp"
#include "reference_reader.hpp"
#include "sound/sound.hpp"
#include "sound/testing.hpp"
#include "support/dialogue.hpp"
#include "support/morse_tables.hpp"
#include "support/text.hpp"

namespace {

using dotra::fuzz::Run;
using dotra::testing::FakeSystem;

// The code of every byte; empty for an unlisted one.
const std::array<std::string_view, 256>& codes() {
  static const std::array<std::string_view, 256> table = [] {
    std::array<std::string_view, 256> t{};
    for (const auto& e : dotra::testing::kAlphabet) {
      for (const char c : dotra::testing::cp866(std::string(e.characters))) {
        t[static_cast<unsigned char>(c)] = e.code;
      }
    }
    return t;
  }();
  return table;
}

namespace dialogue = dotra::testing::dialogue;
const std::string kErrorText = dialogue::error_text();
const std::string kCaption = dialogue::totals_caption();
const std::string kBlankRecord = " \r\n";

// One event of a run: a tone, a pause, the sound told that keying stops
// for a while, or a write to a handle.
struct Event {
  enum Kind { tone, pause, idle, write } kind;
  std::int64_t ms = 0;
  dotra::platform::Handle handle = 0;
  std::string bytes;
  bool operator==(const Event&) const = default;
};

Event sound(Event::Kind kind, std::int64_t ms) { return {kind, ms, 0, {}}; }

// Events as a failed check shows them: the kind's number and its
// milliseconds or written bytes, one event a line.
std::string shown(Event::Kind kind) { return std::to_string(static_cast<int>(kind)); }
std::string shown(const std::vector<Event>& events) {
  std::string out;
  for (const Event& event : events) {
    out += "\n    " + shown(event.kind) + " " + std::to_string(event.ms) + " " +
           dotra::testing::readable(event.bytes);
  }
  return out;
}

class Recorder final : public dotra::sound::Sound {
 public:
  explicit Recorder(std::vector<Event>& events) : events_(events) {}
  void tone(std::int64_t ms) override { events_.push_back(sound(Event::tone, ms)); }
  void pause(std::int64_t ms) override { events_.push_back(sound(Event::pause, ms)); }
  void idle() override { events_.push_back(sound(Event::idle, 0)); }

 private:
  std::vector<Event>& events_;
};

struct EncoderRun {
  Run run;
  std::vector<Event> events;
};

EncoderRun run_encoder(std::string_view input,
                       std::optional<dotra::fuzz::FailingWrite> failing = std::nullopt) {
  EncoderRun r;
  Recorder recorder(r.events);
  dotra::sound::set_sound(&recorder);
  dotra::encoder::reset_for_testing();
  r.run = dotra::fuzz::run(
      input, {}, [] { dotra::encoder::DOTRA(); },
      [&](FakeSystem& fake) {
        if (failing) {
          fake.failing_write = FakeSystem::FailingWrite{failing->handle, failing->at,
                                                        dotra::platform::ErrorCode::no_space};
        }
        fake.on_write = [&r](dotra::platform::Handle h, std::string_view bytes) {
          r.events.push_back({Event::write, 0, h, std::string(bytes)});
        };
      });
  dotra::sound::set_sound(nullptr);
  return r;
}

Event out(std::string bytes) { return {Event::write, 0, FakeSystem::kOut, std::move(bytes)}; }
Event file(std::string bytes) {
  return {Event::write, 0, dotra::fuzz::kFileHandle, std::move(bytes)};
}

// The events of keying one character at the dot time.
void key(char c, std::int64_t dot, std::vector<Event>& expected) {
  const std::string_view code = codes()[static_cast<unsigned char>(c)];
  if (code.empty()) {
    expected.push_back(sound(Event::tone, 7 * dot));
    expected.push_back(file("* "));
    return;
  }
  for (std::size_t i = 0; i < code.size(); ++i) {
    const bool last = i + 1 == code.size();
    expected.push_back(sound(Event::tone, code[i] == '-' ? 3 * dot : dot));
    expected.push_back(file(std::string(1, code[i]) + (last ? " " : "")));
    expected.push_back(sound(Event::pause, last ? 3 * dot : dot));
  }
}

// What a run shows of its keying: tones, pauses, the idle hints, every
// write to the file, and the progress marks and totals on standard output.
std::vector<Event> keying_of(const std::vector<Event>& events) {
  std::vector<Event> kept;
  for (const Event& e : events) {
    const bool shown =
        e.kind != Event::write || e.handle == dotra::fuzz::kFileHandle ||
        (e.handle == FakeSystem::kOut && (e.bytes == "#" || e.bytes.rfind(kCaption, 0) == 0));
    if (shown) kept.push_back(e);
  }
  return kept;
}

// The length of a text without its trailing blanks.
std::size_t used_length(const std::string& text) {
  std::size_t n = text.size();
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

// Keyed characters at most, so that a run of inputs that repeat the 32767
// NULs of the first text again and again stays short; longer ones are left.
constexpr std::size_t kMostCharacters = 70000;

// What a run should show of its keying, pass after pass, with the texts as
// the plain reader reads them; and the failure that ends it. Nothing when
// the run would key more than kMostCharacters.
struct Expected {
  std::vector<Event> keying;
  std::string out;  // the console
  int failure = 0;
};

std::optional<Expected> expected_run(std::string_view input) {
  namespace ref = dotra::fuzz::reference;
  Expected x;
  x.out = std::string(27, ' ') + dialogue::encoder_credit() + "\r\n" + kBlankRecord +
          dialogue::dot_time_prompt();
  ref::Input in(input);
  const ref::Outcome dot_time = ref::read_integer(in);
  if (dot_time.failure != 0) {
    x.failure = dot_time.failure;
    return x;
  }
  const std::int64_t dot = dot_time.assigned ? dot_time.integer : 0;
  std::string text(32767, '\0');
  std::size_t keyed = 0;
  for (;;) {
    x.out += dialogue::text_prompt() + "\r\n";
    const ref::Outcome read = ref::read_text(in);
    if (read.failure != 0) {
      x.failure = read.failure;
      return x;
    }
    if (read.assigned) {
      text = read.text.substr(0, 32767);
      text.resize(32767, ' ');
    }
    const std::size_t used = used_length(text);
    keyed += used;
    if (keyed > kMostCharacters) return std::nullopt;
    const std::string_view value(text.data(), used);
    std::size_t at = 0;
    do {
      x.keying.push_back(file(" " + std::string(value.substr(at, 79)) + "\r\n"));
      at += 79;
    } while (at < used);
    if (value == kErrorText) {
      for (int i = 1; i <= 7; ++i) {
        x.keying.push_back(sound(Event::tone, dot));
        x.keying.push_back(file(i < 7 ? "." : ". "));
        x.keying.push_back(sound(Event::pause, dot));
      }
      x.keying.push_back(sound(Event::idle, 0));
      x.out += kBlankRecord;
    } else {
      for (const char c : value) {
        x.keying.push_back(out("#"));
        key(c, dot, x.keying);
      }
      const std::string count = std::to_string(used);
      const std::string totals = kCaption + std::string(5 - count.size(), ' ') + count;
      x.keying.push_back(sound(Event::idle, 0));
      x.keying.push_back(out(totals));
      x.out += std::string(used, '#') + kBlankRecord + totals + "\r\n" + dialogue::file_message() +
               "\r\n\r\n" + kBlankRecord;
    }
    x.keying.push_back(file(kBlankRecord));
    x.keying.push_back(file(kBlankRecord));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::optional<Expected> expected = expected_run(input);
  if (!expected) return 0;

  const EncoderRun whole = run_encoder(input);
  // Nothing on standard error before the report of the read that ended it.
  dotra::fuzz::check_read_failure(whole.run, "", {});
  DOTRA_FUZZ_CHECK_EQ(whole.run.status, 0xC0000000u + unsigned(expected->failure));
  const std::vector<Event> keying = keying_of(whole.events);
  DOTRA_FUZZ_CHECK_EQ(keying, expected->keying);
  DOTRA_FUZZ_CHECK_EQ(whole.run.out, expected->out);

  // Once more with a write that fails part-way, at a byte the input
  // chooses: no tone or pause after it either.
  const dotra::fuzz::FailingWrite failing = dotra::fuzz::choose_failing_write(input, whole.run);
  const EncoderRun failed = run_encoder(input, failing);
  const std::size_t index =
      dotra::fuzz::check_failed_write(whole.run, failed.run, failing, "dotra_out.txt");
  std::size_t event = 0;  // the failing write among the events
  for (std::size_t writes = 0;; ++event) {
    DOTRA_FUZZ_CHECK(event < whole.events.size());
    if (whole.events[event].kind == Event::write && writes++ == index) break;
  }
  DOTRA_FUZZ_CHECK(failed.events.size() >= event + 1);
  const auto through_failing = static_cast<std::ptrdiff_t>(event + 1);
  DOTRA_FUZZ_CHECK(std::equal(whole.events.begin(), whole.events.begin() + through_failing,
                              failed.events.begin()));
  for (std::size_t i = event + 1; i < failed.events.size(); ++i) {
    DOTRA_FUZZ_CHECK_EQ(failed.events[i].kind, Event::write);
  }
  return 0;
}
