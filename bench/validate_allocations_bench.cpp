// Allocation validation of a full-chip schedule: 1,472 tiles of 256 valid allocations of mixed
// kinds, transient and resident.

#include <benchmark/benchmark.h>

#include "quarn_testing/memory_workload.hpp"
#include "reference/validate_allocations_reference.hpp"

namespace {

// The workload is built once, outside the timed loop, so only validate_allocations is measured.
// The argument is the tile count (1472, or 2944 to show how time grows), narrowed to 16 bits.
void BM_ValidateAllocations(benchmark::State& state) {
  const auto workload =
      quarn_testing::relocation_workload(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    auto result = workload.graph.schedule.validate_allocations();
    benchmark::DoNotOptimize(result);
  }
}

void BM_ValidateAllocationsReference(benchmark::State& state) {
  const auto workload =
      quarn_testing::relocation_workload(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    // This uses the same workload and tile counts as above, run through the reference validator,
    // so the two rows compare like for like.
    auto result = quarn_reference::validate_allocations(workload.graph.schedule);
    benchmark::DoNotOptimize(result);
  }
}

BENCHMARK(BM_ValidateAllocations)->Arg(1472)->Arg(2944)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidateAllocationsReference)->Arg(1472)->Arg(2944)->Unit(benchmark::kMillisecond);

}  // namespace
