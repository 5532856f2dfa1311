// Decodes a full-chip profile: 1,472 tiles of 2,000 steps each (boundary samples on half the
// tiles), and twice the steps per tile, on 1 and 2 threads. Decoding copies every step into its
// sample, so it is linear in tiles x steps.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/workloads/profile_layout.hpp"
#include "quarn_testing/profile_workload.hpp"

namespace {

// Arguments: tiles, steps per tile, threads. Freeing the report is left out of the timing. With no
// steps per tile the time is that of the serial range checks (and of empty tiles).
void BM_ProfileDecode(benchmark::State& state) {
  const auto tiles = static_cast<std::uint16_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto layout = quarn_testing::recorded_profile_layout(tiles, steps, 64);
  const auto& last = layout.tiles.back();
  std::vector<std::uint8_t> output(64 + last.file_offset + quarn_workloads::recorded_bytes(last));
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i * 7);

  for (auto _ : state) {
    auto report = layout.decode(output, 1'500'000'000, threads);
    if (!report) state.SkipWithError(report.error().message().c_str());
    benchmark::DoNotOptimize(report);
    state.PauseTiming();
    report = {};
    state.ResumeTiming();
  }
  state.counters["samples"] = static_cast<double>(tiles) * steps;
}
BENCHMARK(BM_ProfileDecode)
    ->ArgNames({"tiles", "steps", "threads"})
    ->Args({1472, 2000, 1})
    ->Args({1472, 2000, 2})
    ->Args({1472, 4000, 1})
    ->Args({1472, 4000, 2})
    ->Args({1472, 0, 1})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
