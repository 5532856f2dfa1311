// Transient relocation of a full-chip graph (256 allocations per tile, about 10% of them in the
// executables' elements, with aliases, initial buffers and binding slices), at 1,472 tiles and
// at twice that to show how the time grows.

#include <benchmark/benchmark.h>

#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "reference/relocation_reference.hpp"

namespace {

template <class Relocate>
void run(benchmark::State& state, Relocate relocate) {
  const auto workload =
      quarn_testing::relocation_workload(static_cast<std::uint16_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = workload.graph;
    state.ResumeTiming();
    auto moved = relocate(graph, workload.topology, workload.reservations);
    if (!moved) state.SkipWithError(moved.error().message().c_str());
    benchmark::DoNotOptimize(moved);
  }
}

// Arguments: tiles, threads.
void BM_Relocation(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(1));
  run(state, [threads](auto& graph, const auto& topology, const auto& reservations) {
    return quarn_runtime::relocate_transient_allocations_for_executables(graph, topology,
                                                                         reservations, threads);
  });
}

void BM_RelocationReference(benchmark::State& state) {
  run(state, [](auto& graph, const auto& topology, const auto& reservations) {
    return quarn_reference::relocate_transient_allocations_for_executables(graph, topology,
                                                                           reservations);
  });
}

BENCHMARK(BM_Relocation)
    ->ArgNames({"tiles", "threads"})
    ->ArgsProduct({{1472, 2944}, {1, 2}})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);
// The literal algorithm takes seconds per run at full-chip size.
BENCHMARK(BM_RelocationReference)
    ->ArgName("tiles")
    ->Arg(1472)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
