/*
 * Tests the text table that quarn_ops::peak_table renders from a memory profile and the peaks
 * memory_peaks computes for it.
 */
#include "quarn/ops/peak_table.hpp"

#include <gtest/gtest.h>

namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;

// Builds a region named r with no tensor, live from `from` to `until`.
MemoryRegion region(std::uint32_t address, std::uint32_t size, std::string category,
                    std::uint64_t from, std::uint64_t until) {
  return {.address = address,
          .size = size,
          .category = std::move(category),
          .name = "r",
          .tensor = std::nullopt,
          .live_from = from,
          .live_until = until};
}

// The table lists the highest peaks first, ties in tile order, with a column for each category
// the listed tiles peak with.
TEST(PeakTable, ListsTheHighestPeaksWithTheirCategories) {
  // Tile 0 peaks at 5,120 bytes, 4,096 home plus 1,024 exchange_staging, rather than 5,376 or
  // 6,400, so neither the alias inside home's range nor the second staging region at the same
  // address adds bytes. Phase 6 also reaches 5,120 through the second home region, and the earlier
  // phase 3 is reported. Tile 1 has no regions and shows zeros.
  const MemoryProfile profile{
      .memory_base = 0x4C000,
      .memory_size = 0x9C000,
      .tiles = {{.logical_tile = 0,
                 .physical_tile = 4,
                 .regions = {region(0x60000, 0x1000, "home", 0, 10),
                             region(0x60400, 0x100, "home_alias", 2, 4),
                             region(0x80000, 0x400, "exchange_staging", 3, 5),
                             region(0x80000, 0x400, "exchange_staging", 3, 4),
                             region(0x90000, 0x400, "home", 6, 8)}},
                {.logical_tile = 1, .physical_tile = 6, .regions = {}}}};
  const auto peaks = quarn_runtime::memory_peaks(profile);
  EXPECT_EQ(quarn_ops::peak_table(profile, peaks, 2),
            "peak bytes in use, top 2 of 2 tiles\n"
            "  tile physical       peak   phase exchange_staging             home\n"
            "     0        4      5,120       3            1,024            4,096\n"
            "     1        6          0       0                0                0\n");
  // With one row the header still counts both tiles and the columns stay the same.
  const std::string table = quarn_ops::peak_table(profile, peaks, 1);
  EXPECT_EQ(table,
            "peak bytes in use, top 1 of 2 tiles\n"
            "  tile physical       peak   phase exchange_staging             home\n"
            "     0        4      5,120       3            1,024            4,096\n");
}

}  // namespace
