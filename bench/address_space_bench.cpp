// Free gaps of one tile's memory after 100,000 random reservations of 1 to 16 bytes, at the two
// granularities the placement planners ask for (exact bytes and whole 0x4000-byte elements),
// beside the granule bitmap of the reference. The planner orders the reservations by start in a
// few linear passes (a radix sort, or one furthest end per start where starts repeat); the bitmap
// costs the window's granules plus every covered granule.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>

#include "quarn/runtime/placement/address_space.hpp"
#include "reference/address_space_reference.hpp"

namespace {

using quarn_runtime::placement::AddressSpace;

constexpr std::size_t RESERVATIONS = 100'000;

AddressSpace random_space() {
  std::mt19937 engine(5);
  std::uniform_int_distribution<std::uint32_t> start(0x4C000, 0xE7FFF);
  std::uniform_int_distribution<std::uint32_t> size(1, 16);
  AddressSpace space({0x4C000, 0xE8000});
  for (std::size_t i = 0; i < RESERVATIONS; ++i) {
    const auto at = start(engine);
    space.reserve({at, at + size(engine)});
  }
  return space;
}

// Argument: granularity.
template <class FreeRegions>
void run(benchmark::State& state, FreeRegions free_regions) {
  const auto space = random_space();
  const auto granularity = static_cast<std::uint32_t>(state.range(0));
  std::size_t gaps = 0;
  for (auto _ : state) {
    const auto regions = free_regions(space, granularity);
    gaps = regions.size();
    benchmark::DoNotOptimize(regions);
  }
  state.counters["gaps"] = static_cast<double>(gaps);
}

void BM_FreeRegions(benchmark::State& state) {
  run(state, [](const AddressSpace& space, std::uint32_t granularity) {
    return space.free_regions(granularity);
  });
}

void BM_FreeRegionsReference(benchmark::State& state) {
  run(state, [](const AddressSpace& space, std::uint32_t granularity) {
    return quarn_reference::free_regions(space, granularity);
  });
}

BENCHMARK(BM_FreeRegions)
    ->ArgName("granularity")
    ->Arg(1)
    ->Arg(0x4000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FreeRegionsReference)
    ->ArgName("granularity")
    ->Arg(1)
    ->Arg(0x4000)
    ->Unit(benchmark::kMillisecond);

}  // namespace
