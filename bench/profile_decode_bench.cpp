// Decodes a full-chip profile: 1,472 tiles of 2,000 steps each (boundary samples on half the
// tiles), and twice the steps per tile, on 1 and 2 threads. Decoding copies every step into its
// sample, so it is linear in tiles x steps.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"

namespace {

quarn_runtime::ProfileLayout full_chip_layout(std::uint32_t tiles, std::uint32_t steps) {
  std::vector<quarn_package::ProfileStep> tile_steps;
  for (std::uint32_t i = 0; i < steps; ++i) {
    tile_steps.push_back({.local_index = i,
                          .phase = i / 3,
                          .operation = "exchange",
                          .kind = quarn_package::ProfileStepKind::Exchange,
                          .metadata = {{"active", "true"}}});
  }
  quarn_runtime::ProfileLayout layout{.output_offset = 64};
  std::uint64_t offset = 0;
  for (std::uint32_t t = 0; t < tiles; ++t) {
    const bool boundary = t % 2 == 0;
    layout.tiles.push_back({.physical_tile = t,
                            .file_offset = offset,
                            .steps = tile_steps,
                            .boundary_samples = boundary});
    offset += boundary ? 4 * (std::uint64_t{steps} + 1) : 8 * std::uint64_t{steps};
  }
  return layout;
}

// Arguments: tiles, steps per tile, threads. Freeing the report is left out of the timing. With no
// steps per tile the time is that of the serial range checks (and of empty tiles).
void BM_ProfileDecode(benchmark::State& state) {
  const auto tiles = static_cast<std::uint32_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
  const auto threads = static_cast<unsigned>(state.range(2));
  const auto layout = full_chip_layout(tiles, steps);
  const auto& last = layout.tiles.back();
  std::vector<std::uint8_t> output(64 + last.file_offset + 8 * std::uint64_t{steps} + 4);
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
