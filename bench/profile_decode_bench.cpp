// Decodes a full-chip profile: 1,472 tiles of 2,000 steps each (boundary samples on half the
// tiles), and twice the steps per tile. Decoding copies every step into its sample, so it is
// linear in tiles x steps.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/profile/profile_decoding.hpp"

namespace {

// Arguments: tiles, steps per tile.
void BM_ProfileDecode(benchmark::State& state) {
  const auto tiles = static_cast<std::uint32_t>(state.range(0));
  const auto steps = static_cast<std::uint32_t>(state.range(1));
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
  std::vector<std::uint8_t> output(64 + offset);
  for (std::size_t i = 0; i < output.size(); ++i) output[i] = static_cast<std::uint8_t>(i * 7);

  for (auto _ : state) {
    auto report = layout.decode(output, 1'500'000'000);
    benchmark::DoNotOptimize(report);
  }
  state.counters["samples"] = static_cast<double>(tiles) * steps;
}
BENCHMARK(BM_ProfileDecode)
    ->ArgNames({"tiles", "steps"})
    ->Args({1472, 2000})
    ->Args({1472, 4000})
    ->Unit(benchmark::kMillisecond);

}  // namespace
