// The allocator memory profile of a full-chip graph: 1,472 tiles x 256 allocations, 20,000
// binding slices, a producing command and a staging transfer per tile in 64 phase pairs; and the
// same with everything doubled. The planner sorts each tile's slices once and walks only the
// candidates that can reach an allocation; the reference compares every allocation with every
// slice. The planner runs on 1 and 2 threads.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
#include "quarn_testing/memory_profile_workload.hpp"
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

}  // namespace
