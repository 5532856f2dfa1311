// What a second thread gains on this host when the work waits on memory, measured with the same
// per-tile loop the whole-chip planners use. The planners build hundreds of megabytes of small
// heap objects from inputs larger than the caches, so their speed-ups from threads:1 to threads:2
// are to be read against these two figures:
// - dependent random loads over 256 MiB, the way a planner walks heap records;
// - a copy of 256 MiB, the way it streams its inputs and outputs.
// Both keep the total work fixed and share it out over 64 pieces, like tiles.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "src/common/parallel_for_tiles.hpp"

namespace {

constexpr std::size_t PIECES = 64;
constexpr std::size_t FOOTPRINT_BYTES = std::size_t{256} << 20;

// One random cycle through all entries, so each load depends on the one before and lands on a
// line no prefetcher can guess.
std::vector<std::uint32_t> random_cycle(std::size_t entries) {
  std::vector<std::uint32_t> order(entries);
  std::iota(order.begin(), order.end(), 0U);
  std::shuffle(order.begin(), order.end(), std::mt19937_64{42});
  std::vector<std::uint32_t> next(entries);
  for (std::size_t i = 0; i < entries; ++i) next[order[i]] = order[(i + 1) % entries];
  return next;
}

// Arguments: threads. Each piece follows the cycle from its own start for a fixed number of loads.
void BM_HostRandomLoads(benchmark::State& state) {
  constexpr std::size_t LOADS_PER_PIECE = 20'000;
  const auto threads = static_cast<unsigned>(state.range(0));
  const auto next = random_cycle(FOOTPRINT_BYTES / sizeof(std::uint32_t));
  std::vector<std::uint32_t> ends(PIECES);
  for (auto _ : state) {
    quarn::detail::parallel_for_tiles(PIECES, threads, [&](std::size_t piece) {
      auto at = static_cast<std::uint32_t>(piece * (next.size() / PIECES));
      for (std::size_t i = 0; i < LOADS_PER_PIECE; ++i) at = next[at];
      ends[piece] = at;
    });
    benchmark::DoNotOptimize(ends.data());
  }
  state.counters["ns_per_load"] = benchmark::Counter(
      static_cast<double>(PIECES * LOADS_PER_PIECE),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HostRandomLoads)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Arguments: threads. Each piece copies its 4 MiB slice.
void BM_HostCopy(benchmark::State& state) {
  const auto threads = static_cast<unsigned>(state.range(0));
  const std::vector<std::uint8_t> source(FOOTPRINT_BYTES, 1);
  std::vector<std::uint8_t> destination(FOOTPRINT_BYTES);
  constexpr std::size_t SLICE = FOOTPRINT_BYTES / PIECES;
  for (auto _ : state) {
    quarn::detail::parallel_for_tiles(PIECES, threads, [&](std::size_t piece) {
      std::memcpy(destination.data() + piece * SLICE, source.data() + piece * SLICE, SLICE);
    });
    benchmark::DoNotOptimize(destination.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(FOOTPRINT_BYTES));
}
BENCHMARK(BM_HostCopy)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
