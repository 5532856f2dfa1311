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
#include "reference/memory_profile_reference.hpp"

namespace {

using quarn_compiler::AllocationKind;
using quarn_compiler::Phase;
using quarn_compiler::TensorId;

// Arguments: allocations per tile, binding slices, phase pairs (all scale together).
quarn_runtime::ExecutableGraph full_chip_graph(std::uint32_t per_tile, std::uint32_t slices,
                                               std::uint32_t phase_pairs) {
  constexpr std::uint16_t TILES = quarn_exchange::VX40_TILE_COUNT;
  constexpr std::uint32_t BASE = 0x4C000;
  constexpr std::uint32_t SIZE = 0x9C000;
  std::mt19937_64 random(42);
  quarn_runtime::ExecutableGraph graph{.schedule = {.tile_count = TILES}};
  auto& schedule = graph.schedule;
  const std::uint32_t stride = SIZE / per_tile;
  std::uint64_t tensor = 0;
  for (std::uint16_t t = 0; t < TILES; ++t) {
    for (std::uint32_t a = 0; a < per_tile; ++a) {
      const auto kind =
          a % 8 == 0
              ? AllocationKind{AllocationKind::ExchangeStaging{.phase = 2 * (a % phase_pairs) + 1}}
          : a % 8 == 1 ? AllocationKind{AllocationKind::HomeAlias{.source = TensorId{tensor - 1}}}
                       : AllocationKind{AllocationKind::Home{}};
      schedule.allocations.push_back({.tensor = TensorId{tensor++},
                                      .tile = t,
                                      .address = BASE + a * stride,
                                      .size = stride - 0x20,
                                      .live_from = a % 5,
                                      .live_until = a % 5 + 3,
                                      .kind = kind});
    }
  }
  for (std::uint32_t p = 0; p < phase_pairs; ++p) {
    Phase::Compute compute;
    Phase::Exchange exchange;
    for (std::uint16_t t = 0; t < TILES; ++t) {
      compute.commands.push_back(
          {.tile = t,
           .output = TensorId{std::uint64_t{t} * per_tile + 2 + p},
           .specialization = {.operation = "gemm_f32"},
           .metadata = {{"output_block_column", "1"}, {"output_block_row", "2"}}});
      exchange.transfers.push_back({.source_tile = t,
                                    .destination_tile = static_cast<std::uint16_t>((t + 1) % TILES),
                                    .tensor = TensorId{p},
                                    .bytes = 256,
                                    .staging_address = BASE + (p % per_tile) * stride});
    }
    schedule.phases.push_back({std::move(compute)});
    schedule.phases.push_back({std::move(exchange)});
  }
  const std::uint32_t bindings = slices / 10;
  for (std::uint32_t b = 0; b < bindings; ++b) {
    quarn_package::Binding binding{.name = "binding_" + std::to_string(b), .dtype = "f32"};
    for (std::uint32_t s = 0; s < 10; ++s) {
      binding.slices.push_back(
          {.tile = static_cast<std::uint32_t>(random() % TILES),
           .tile_address = BASE + static_cast<std::uint32_t>(random() % (SIZE / 0x100)) * 0x100,
           .file_offset = s * 0x1000ULL,
           .size = 0x100 + random() % 0x2000});
    }
    (b % 2 == 0 ? graph.host_weights : graph.host_inputs).push_back(std::move(binding));
  }
  return graph;
}

// Arguments: allocations per tile, binding slices, phase pairs, threads.
void BM_MemoryProfile(benchmark::State& state) {
  const auto graph = full_chip_graph(static_cast<std::uint32_t>(state.range(0)),
                                     static_cast<std::uint32_t>(state.range(1)),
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
  const auto graph = full_chip_graph(static_cast<std::uint32_t>(state.range(0)),
                                     static_cast<std::uint32_t>(state.range(1)),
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
