// Summarises a decoded whole-chip profile (1,472 tiles of 2,000 steps, tagged with semantic
// regions) beside decoding the same profile, on 1 and 2 threads: the summary reads each sample
// once and should take less time than decoding it. The reference summary on records runs beside
// them. Every thread count must give the same summary; a run that does not is reported as an
// error.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"
#include "quarn/workloads/profile_layout.hpp"
#include "quarn_testing/profile_reports.hpp"
#include "reference/profile_summary_reference.hpp"

namespace {

constexpr std::uint64_t CLOCK_HZ = 1'850'000'000;

// A host result for `layout` with random cycle words.
std::vector<std::uint8_t> host_result(const quarn_runtime::ProfileLayout& layout) {
  const auto& last = layout.tiles.back();
  std::vector<std::uint8_t> output(layout.output_offset + last.file_offset +
                                   quarn_workloads::recorded_bytes(last));
  std::mt19937 random(7);
  for (auto& byte : output) byte = static_cast<std::uint8_t>(random());
  return output;
}

// The profile as the benchmarks read it: the layout, its table form, the host result, and the
// decoded report (as columns and as records).
struct WholeChip {
  quarn_runtime::ProfileLayout layout;
  quarn_runtime::ColumnarProfileLayout columnar;
  std::vector<std::uint8_t> output;
  quarn_runtime::ColumnarProfileReport report;

  WholeChip(std::uint16_t tiles, std::uint32_t steps)
      : layout(quarn_testing::tagged_profile_layout(tiles, steps)),
        columnar(quarn_runtime::ColumnarProfileLayout::from_records(layout)),
        output(host_result(layout)),
        report(columnar.decode(output, CLOCK_HZ, 1).value()) {}
};

const WholeChip& whole_chip(std::uint16_t tiles, std::uint32_t steps) {
  static const WholeChip chip(tiles, steps);
  return chip;
}

void common_counters(benchmark::State& state, std::uint16_t tiles, std::uint32_t steps) {
  state.counters["samples"] = static_cast<double>(tiles) * steps;
}

// Arguments: tiles, steps per tile, threads.
void BM_ProfileSummary(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto& chip = whole_chip(tiles, steps);
  const auto serial = quarn_runtime::summarize_profile(chip.report, 1);
  if (!serial) {
    state.SkipWithError(serial.error().message().c_str());
    return;
  }
  for (auto _ : state) {
    auto summary = quarn_runtime::summarize_profile(chip.report, threads);
    benchmark::DoNotOptimize(summary);
    if (!summary || *summary != *serial) {
      state.SkipWithError("the summary differs from the one on a single thread");
      break;
    }
  }
  common_counters(state, tiles, steps);
}

// Decoding the same profile into columns that refer to the layout's tables.
void BM_ProfileDecodeTable(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto& chip = whole_chip(tiles, steps);
  for (auto _ : state) {
    auto report = chip.columnar.decode(chip.output, CLOCK_HZ, threads);
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    state.ResumeTiming();
  }
  common_counters(state, tiles, steps);
}

// Decoding it into records, each sample with its own copy of its step.
void BM_ProfileDecode(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto& chip = whole_chip(tiles, steps);
  for (auto _ : state) {
    auto report = chip.layout.decode(chip.output, CLOCK_HZ, threads);
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    state.ResumeTiming();
  }
  common_counters(state, tiles, steps);
}

// The reference on the decoded records, which it must agree with.
void BM_ProfileSummaryReference(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto& chip = whole_chip(tiles, steps);
  const auto records = chip.report.records();
  for (auto _ : state) {
    auto summary = quarn_reference::profile_summary(records);
    benchmark::DoNotOptimize(summary);
  }
  if (quarn_reference::profile_summary(records) !=
      quarn_runtime::summarize_profile(chip.report, 1).value()) {
    state.SkipWithError("the reference summary differs");
  }
  common_counters(state, tiles, steps);
}

void threaded(benchmark::internal::Benchmark* registered) {
  registered->ArgNames({"tiles", "steps", "threads"})
      ->Args({1472, 2000, 1})
      ->Args({1472, 2000, 2})
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_ProfileSummary)->Apply(threaded);
BENCHMARK(BM_ProfileDecodeTable)->Apply(threaded);
BENCHMARK(BM_ProfileDecode)->Apply(threaded);
BENCHMARK(BM_ProfileSummaryReference)
    ->ArgNames({"tiles", "steps", "threads"})
    ->Args({1472, 2000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
