/*
 * Tests memory_peak, which finds the phase where a tile's live regions cover the most distinct
 * bytes and splits that peak by category. The table test fixes the rules with hand-worked cases:
 * aliases, overlaps, exclusive ends, ties, resident regions and empty input. The random test
 * compares each tile with the reference implementation. It then checks that memory_peaks over the
 * whole profile on three threads gives each tile's single result, in tile order.
 */
#include "quarn/runtime/profile/memory_peak.hpp"
#include "reference/memory_peak_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

namespace quarn_runtime {
namespace {

using quarn_package::memory_profile::MemoryRegion;

// A live_until of the largest 64-bit value marks a region that stays live through every phase, as
// in the resident case below.
constexpr std::uint64_t TO_END = std::numeric_limits<std::uint64_t>::max();

// Builds a region from only the fields the peak reads: address, size, category and the half-open
// lifetime [from, until). Other fields keep their defaults.
MemoryRegion region(const char* category, std::uint32_t address, std::uint32_t size,
                    std::uint64_t from, std::uint64_t until) {
  return {.address = address,
          .size = size,
          .category = category,
          .live_from = from,
          .live_until = until};
}

// Each case expects the byte total, the phase it occurs in and bytes per category; an empty
// expected peak means nothing is ever live.
TEST(MemoryPeak, LargestUnionOfLiveRegionsAtItsFirstPhase) {
  struct Case {
    const char* name;
    std::vector<MemoryRegion> regions;
    MemoryPeak peak;
  };
  // Worked cases: the alias at 0x90040 lies inside home's 0x100 bytes, so phase 2 gives 256 + 128
  // = 384. Phase 3 also gives 384, but the earlier phase is kept. In the overlap case, home spans
  // 0x9FF80–0xA0080 and takes all 256 bytes. Each staging region then keeps only the 0x80 bytes no
  // lower-starting region claimed, 256 in all. The resident case peaks at phase 5 with 10 + 20 =
  // 30, beating phases 1–2 at 10 + 15 = 25.
  const Case cases[] = {
      {"nothing in use", {}, {}},
      {"an alias inside its home counts once",
       {region("home", 0x90000, 0x100, 0, 4), region("home_alias", 0x90040, 0x40, 1, 3),
        region("exchange_staging", 0xA0000, 0x80, 2, 6)},
       {.bytes = 384, .phase = 2, .by_category = {{"exchange_staging", 128}, {"home", 256}}}},
      {"overlapping bytes count for the region starting lowest",
       {region("exchange_staging", 0xA0000, 0x100, 3, 4),
        region("exchange_staging", 0xA0080, 0x100, 3, 4), region("home", 0x9FF80, 0x100, 3, 4)},
       {.bytes = 512, .phase = 3, .by_category = {{"exchange_staging", 256}, {"home", 256}}}},
      {"a region is gone in its live_until phase",
       {region("home", 0x90000, 100, 0, 2), region("home", 0x91000, 100, 2, 4),
        region("home", 0x92000, 1, 3, 4)},
       {.bytes = 101, .phase = 3, .by_category = {{"home", 101}}}},
      {"ties keep the first phase",
       {region("home", 0x90000, 100, 0, 2), region("home", 0x91000, 100, 5, 7)},
       {.bytes = 100, .phase = 0, .by_category = {{"home", 100}}}},
      {"resident regions stay to the end",
       {region("home", 0x90000, 10, 0, TO_END), region("scratch", 0x91000, 20, 5, 6),
        region("home", 0x92000, 15, 1, 3)},
       {.bytes = 30, .phase = 5, .by_category = {{"home", 10}, {"scratch", 20}}}},
      {"empty regions and lifetimes occupy nothing",
       {region("home", 0x90000, 0, 0, 9), region("home", 0x91000, 64, 4, 4),
        region("home", 0x92000, 64, 5, 3)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The tile number is the same for every case because only the returned peak is compared.
    EXPECT_EQ(memory_peak({.logical_tile = 3, .regions = c.regions}), c.peak);
  }
}

// Dense random tiles: many overlaps, repeated starts and ends, aliases, zero sizes and empty
// lifetimes, regions reaching the top of the address space; and the whole profile on threads.
TEST(MemoryPeak, MatchesThePhaseByPhaseDefinition) {
  // A fixed seed makes every run build the same 300 tiles, so a mismatch can be replayed.
  std::mt19937_64 random(11);
  const char* categories[] = {"home", "home_alias", "exchange_staging"};
  quarn_package::memory_profile::MemoryProfile profile;
  for (std::uint16_t tile = 0; tile < 300; ++tile) {
    auto& memory = profile.tiles.emplace_back();
    memory.logical_tile = tile;
    const auto count = random() % 40;
    for (std::uint64_t i = 0; i < count; ++i) {
      const auto from = random() % 12;
      // About one region in eight is resident. The rest end at 0–13 while starting at 0–11, so
      // some lifetimes are empty or reversed.
      const auto until = random() % 8 == 0 ? TO_END : random() % 14;
      // About one in sixteen addresses sits just below 0xFFFFFF00, near the top of the 32-bit
      // space. The rest fall on a 0x20 grid, so regions often share starts and overlap.
      const auto address = random() % 16 == 0
                               ? 0xFFFFFF00U - 0x40U * static_cast<std::uint32_t>(random() % 3)
                               : 0x90000U + 0x20U * static_cast<std::uint32_t>(random() % 64);
      memory.regions.push_back(region(categories[random() % 3], address,
                                      0x10U * static_cast<std::uint32_t>(random() % 12), from,
                                      until));
    }
  }
  for (const auto& tile : profile.tiles) {
    SCOPED_TRACE(tile.logical_tile);
    // ASSERT stops at the first disagreeing tile, and the trace names its logical tile.
    ASSERT_EQ(memory_peak(tile), quarn_reference::memory_peak(tile));
  }
  // Three threads must still return one peak per tile, in the profile's tile order.
  const auto peaks = memory_peaks(profile, 3);
  ASSERT_EQ(peaks.size(), profile.tiles.size());
  for (std::size_t i = 0; i < peaks.size(); ++i) EXPECT_EQ(peaks[i], memory_peak(profile.tiles[i]));
}

}  // namespace
}  // namespace quarn_runtime
