/*
 * Checks memory_peak against a table of region sets. The expected peak is the most bytes covered
 * at once by the regions live in one phase, reported at the first phase that reaches it and split
 * by category. Addresses covered by several live regions count once, for the region that starts
 * lowest. A region is live from live_from up to but not including live_until.
 */
#include "quarn/io/memory_peak.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quarn_io {
namespace {

using quarn_package::memory_profile::MemoryRegion;

// Used as live_until for a region that stays live through every phase.
constexpr std::uint64_t TO_END = std::numeric_limits<std::uint64_t>::max();

MemoryRegion region(const char* category, std::uint32_t address, std::uint32_t size,
                    std::uint64_t from, std::uint64_t until) {
  return {.address = address,
          .size = size,
          .category = category,
          .live_from = from,
          .live_until = until};
}

TEST(MemoryPeak, LargestUnionOfLiveRegionsAtItsFirstPhase) {
  struct Case {
    const char* name;
    std::vector<MemoryRegion> regions;
    MemoryPeak peak;
  };
  // In the second case, home covers 256 bytes through phases 0 to 3 and its alias lies inside it,
  // so phase 2 adds only the 128 staging bytes, 384 in all. In the third case, the three regions
  // span 0x9FF80 to 0xA0180, which is 512 bytes, and home, starting lowest, keeps its full 256.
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
    EXPECT_EQ(memory_peak({.logical_tile = 3, .regions = c.regions}), c.peak);
  }
}

}  // namespace
}  // namespace quarn_io
