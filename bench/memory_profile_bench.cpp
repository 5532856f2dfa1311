// The allocator memory profile of a full-chip graph: 1,472 tiles x 256 allocations, 20,000
// binding slices, a producing command and a staging transfer per tile in 64 phase pairs; and the
// same with everything doubled. The planner sorts each tile's slices once and walks only the
// candidates that can reach an allocation; the reference compares every allocation with every
// slice. The planner runs on 1 and 2 threads. The peak of a tile of regions stacked at one address
// over distinct phases runs beside its definition, which rescans every region at every phase.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn_testing/memory_profile_workload.hpp"
#include "reference/memory_peak_reference.hpp"
#include "reference/memory_profile_reference.hpp"

namespace {

// Arguments: allocations per tile, binding slices, phase pairs, threads.
void BM_MemoryProfile(benchmark::State& state) {
  const auto graph = quarn_testing::memory_profile_graph(
      static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
      static_cast<std::uint32_t>(state.range(2)));
  const auto threads = static_cast<unsigned>(state.range(3));
  for (auto _ : state) {
    auto profile = quarn_runtime::allocator_memory_profile(graph, threads);
    if (!profile) state.SkipWithError(profile.error().message().c_str());
    benchmark::DoNotOptimize(profile);
    state.PauseTiming();
    profile = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryProfile)
    ->ArgNames({"allocations", "slices", "phase_pairs", "threads"})
    ->Args({256, 20000, 64, 1})
    ->Args({256, 20000, 64, 2})
    ->Args({512, 40000, 128, 1})
    ->Args({512, 40000, 128, 2})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemoryProfileReference(benchmark::State& state) {
  const auto graph = quarn_testing::memory_profile_graph(
      static_cast<std::uint32_t>(state.range(0)), static_cast<std::uint32_t>(state.range(1)),
      static_cast<std::uint32_t>(state.range(2)));
  for (auto _ : state) {
    auto profile = quarn_reference::allocator_memory_profile(graph);
    if (!profile) state.SkipWithError(profile.error().message().c_str());
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_MemoryProfileReference)
    ->ArgNames({"allocations", "slices", "phase_pairs"})
    ->Args({256, 20000, 64})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// One tile whose allocations all sit at one address, each live in its own phase: every phase
// where a region starts holds one region, which the definition finds by scanning all of them.
quarn_package::memory_profile::TileMemory stacked_tile(std::uint64_t regions) {
  quarn_package::memory_profile::TileMemory tile;
  for (std::uint64_t i = 0; i < regions; ++i) {
    tile.regions.push_back({.address = 0x90000,
                            .size = static_cast<std::uint32_t>(64 + i % 7),
                            .category = "home",
                            .name = "stacked",
                            .tensor = i,
                            .live_from = i,
                            .live_until = i + 1});
  }
  return tile;
}

// Arguments: regions.
void BM_MemoryPeak(benchmark::State& state) {
  const auto tile = stacked_tile(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quarn_runtime::memory_peak(tile));
}
BENCHMARK(BM_MemoryPeak)
    ->ArgNames({"regions"})
    ->Arg(20000)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_MemoryPeakReference(benchmark::State& state) {
  const auto tile = stacked_tile(static_cast<std::uint64_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quarn_reference::memory_peak(tile));
}
BENCHMARK(BM_MemoryPeakReference)
    ->ArgNames({"regions"})
    ->Arg(20000)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
