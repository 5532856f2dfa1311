// Transient relocation of a full-chip graph (256 allocations per tile, about 10% of them in the
// executables' elements, with aliases, initial buffers and binding slices), at 1,472 tiles and
// at twice that to show how the time grows. Then a graph of a million tiny transient allocations
// on two tiles, every one of which moves, relocated beside the allocator memory profile of the
// same graph: the ratio of the two shows what the per-tile search costs against one pass that
// sorts every allocation. The same graph with a hundred thousand aliases, buffers and slices
// shows what following the moves costs.

#include <benchmark/benchmark.h>

#include "quarn/runtime/placement/transient_relocation.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"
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

// Arguments: allocations (over two tiles), and whether a tenth of them have an alias, an initial
// buffer and a binding slice besides. One thread, like the memory profile beside it.
void BM_RelocationManySmall(benchmark::State& state) {
  auto workload =
      quarn_testing::many_small_relocation_workload(static_cast<std::uint32_t>(state.range(0)));
  if (state.range(1) != 0) quarn_testing::add_aliases_and_literals(workload);
  for (auto _ : state) {
    state.PauseTiming();
    auto graph = workload.graph;
    state.ResumeTiming();
    auto moved = quarn_runtime::relocate_transient_allocations_for_executables(
        graph, workload.topology, workload.reservations, 1);
    if (!moved) {
      state.SkipWithError(moved.error().message().c_str());
      break;
    }
    if (*moved != static_cast<std::uint64_t>(state.range(0))) {
      state.SkipWithError("not every allocation moved");
      break;
    }
    benchmark::DoNotOptimize(moved);
    state.PauseTiming();
    graph = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RelocationManySmall)
    ->ArgNames({"allocations", "literals"})
    ->Args({1'000'000, 0})
    ->Args({1'000'000, 1})
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

void BM_MemoryProfileManySmall(benchmark::State& state) {
  const auto workload =
      quarn_testing::many_small_relocation_workload(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto profile = quarn_runtime::allocator_memory_profile(workload.graph, 1);
    if (!profile) {
      state.SkipWithError(profile.error().message().c_str());
      break;
    }
    benchmark::DoNotOptimize(profile);
    state.PauseTiming();
    profile = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_MemoryProfileManySmall)
    ->ArgName("allocations")
    ->Arg(1'000'000)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
