// Values per second that READ_FREE takes from standard input.
#include <benchmark/benchmark.h>

#include <string>

#include "record_io/record_io.hpp"
#include "support/fake_system.hpp"

namespace rio = dotra::record_io;

namespace {

// One line is queued per read, and the reported rates multiply by this same count, so input, reads
// and totals stay in step.
constexpr int kValuesPerBatch = 10000;

void run_text_reads(benchmark::State& state, const std::string& line) {
  std::string input;
  for (int i = 0; i < kValuesPerBatch; ++i) input += line;
  // Static storage keeps these 32767 bytes off the stack.
  static char variable[32767];
  for (auto _ : state) {
    // Building the fake and copying the whole batch into it stay off the clock; a new fake gives
    // every iteration the full input again.
    state.PauseTiming();
    dotra::testing::FakeSystem fake;
    fake.input = input;
    state.ResumeTiming();
    for (int i = 0; i < kValuesPerBatch; ++i) rio::READ_FREE(variable);
    benchmark::DoNotOptimize(variable);
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerBatch);
  // The size includes the newline: ShortText's 12-byte line gives 120,000 bytes per iteration.
  state.SetBytesProcessed(state.iterations() * kValuesPerBatch * static_cast<long>(line.size()));
}

void ShortText(benchmark::State& state) { run_text_reads(state, "...|---|...\n"); }
void LongestText(benchmark::State& state) { run_text_reads(state, std::string(2049, '.') + "\n"); }
void QuotedText(benchmark::State& state) { run_text_reads(state, "'HELLO WORLD' rest\n"); }

// Repeats the loop with a std::int32_t target, since run_text_reads is tied to a character array;
// it reports items only, no byte rate.
void Integer(benchmark::State& state) {
  std::string input;
  for (int i = 0; i < kValuesPerBatch; ++i) input += "  250  ms\n";
  for (auto _ : state) {
    state.PauseTiming();
    dotra::testing::FakeSystem fake;
    fake.input = input;
    state.ResumeTiming();
    std::int32_t value = 0;
    for (int i = 0; i < kValuesPerBatch; ++i) rio::READ_FREE(value);
    benchmark::DoNotOptimize(value);
  }
  state.SetItemsProcessed(state.iterations() * kValuesPerBatch);
}

BENCHMARK(ShortText);
BENCHMARK(LongestText);
BENCHMARK(QuotedText);
BENCHMARK(Integer);

}  // namespace

BENCHMARK_MAIN();
