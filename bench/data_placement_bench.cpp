// Static-data packing of 10,000 objects into 1,000 gaps of one tile.

#include <benchmark/benchmark.h>

#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "reference/data_placement_reference.hpp"

namespace {

// The workload of 1,000 gaps and 10,000 objects is built once, before the timed loop, so each
// iteration times only the packing; both implementations get the same workload.
template <class Pack>
void run(benchmark::State& state, Pack pack) {
  const auto workload = quarn_testing::data_workload(1000, 10000);
  for (auto _ : state) {
    // The literals carry their own types, a std::uint16_t and an unsigned int, and the generic
    // lambdas pass every argument on unchanged, so both packers are called with identical argument
    // types.
    auto packed = pack(workload.allocation_ranges, std::uint16_t{0}, 0x58000u, workload.objects,
                       true, std::span<const quarn::AddressRange>{});
    if (!packed) state.SkipWithError(packed.error().message().c_str());
    // DoNotOptimize keeps the packed result live, so the packing call cannot be dropped as unused.
    benchmark::DoNotOptimize(packed);
  }
}

void BM_PackDataObjects(benchmark::State& state) {
  // The lambda wraps the call so that run receives a callable object rather than a function name.
  run(state,
      [](auto... arguments) { return quarn_runtime::pack_data_objects_for_tile(arguments...); });
}

void BM_PackDataObjectsReference(benchmark::State& state) {
  run(state,
      [](auto... arguments) { return quarn_reference::pack_data_objects_for_tile(arguments...); });
}

BENCHMARK(BM_PackDataObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PackDataObjectsReference)->Unit(benchmark::kMillisecond);

}  // namespace
