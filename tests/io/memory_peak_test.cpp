#include "quarn/io/memory_peak.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

namespace quarn_io {
namespace {

using quarn_package::memory_profile::MemoryRegion;

constexpr std::uint64_t TO_END = std::numeric_limits<std::uint64_t>::max();

MemoryRegion region(const char* category, std::uint32_t size, std::uint64_t from,
                    std::uint64_t until) {
  return {.address = 0x90000,
          .size = size,
          .category = category,
          .live_from = from,
          .live_until = until};
}

TEST(MemoryPeak, LargestSumOfLiveRegionsAtItsFirstPhase) {
  struct Case {
    const char* name;
    std::vector<MemoryRegion> regions;
    MemoryPeak peak;
  };
  const Case cases[] = {
      {"nothing in use", {}, {}},
      {"aliases share their source's bytes",
       {region("home", 100, 0, 4), region("exchange_staging", 50, 2, 6),
        region("home_alias", 30, 3, 5)},
       {.bytes = 150, .phase = 2, .home_bytes = 100, .exchange_staging_bytes = 50}},
      {"a region is gone in its live_until phase",
       {region("home", 100, 0, 2), region("home", 100, 2, 4), region("home", 1, 3, 4)},
       {.bytes = 101, .phase = 3, .home_bytes = 101}},
      {"ties keep the first phase",
       {region("home", 100, 0, 2), region("home", 100, 5, 7)},
       {.bytes = 100, .phase = 0, .home_bytes = 100}},
      {"resident regions stay to the end",
       {region("home", 10, 0, TO_END), region("scratch", 20, 5, 6), region("home", 15, 1, 3)},
       {.bytes = 30, .phase = 5, .home_bytes = 10, .other_bytes = 20}},
      {"empty regions and lifetimes occupy nothing",
       {region("home", 0, 0, 9), region("home", 64, 4, 4), region("home", 64, 5, 3)},
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(memory_peak({.logical_tile = 3, .regions = c.regions}), c.peak);
  }
}

}  // namespace
}  // namespace quarn_io
