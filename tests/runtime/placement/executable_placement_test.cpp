/*
 * Tests how executable code is fitted into low tile memory, which is handed out in whole
 * 0x4000-byte elements ending at 0x80000. Free regions begin at the runtime end rounded up to an
 * element and skip every element that an allocation or additional reservation touches. The base
 * search takes the first region that holds the rounded size, for one tile or across all tiles of a
 * graph. Packing places objects into those regions plus extra ranges and reports the elements they
 * cover.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/runtime/placement/executable_placement.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

TEST(ExecutableRegionsForTile, WholeElementsOfLowMemory) {
  struct Case {
    const char* name;
    Ranges allocations;
    std::uint32_t runtime_end;
    Ranges additional;
    Ranges regions;
  };
  // A 4-byte allocation at 0x60000 blocks the whole element [0x60000, 0x64000). The additional
  // range [0x7C001, 0x7C002) blocks [0x7C000, 0x80000). With runtime end 0x50000 the region still
  // begins at 0x58000.
  const Case cases[] = {
      {"nothing allocated", {}, 0x58000, {}, {{0x58000, 0x80000}}},
      {"an unaligned runtime end", {}, 0x5a000, {}, {{0x5c000, 0x80000}}},
      {"a 4-byte allocation blocks its whole element",
       {{0x60000, 0x60004}},
       0x58000,
       {},
       {{0x58000, 0x60000}, {0x64000, 0x80000}}},
      {"the interleaved region and above never appear",
       {{0x80000, 0xE8000}},
       0x58000,
       {{0x7C001, 0x7C002}},
       {{0x58000, 0x7C000}}},
      {"additional reservations and an empty runtime image",
       {},
       0x50000,
       {{0x4C000, 0x50000}},
       {{0x58000, 0x80000}}},
  };
  for (const auto& [name, allocations, runtime_end, additional, regions] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(executable_regions_for_tile(allocations, runtime_end, additional), regions);
  }
}

TEST(ExecutableRegionBaseForTile, FirstRegionHoldingTheRoundedSize) {
  const Ranges allocations{{0x60000, 0x60004}};
  // Size 0x8000 fits [0x58000, 0x60000) exactly. Size 0x8001 rounds up to 0xC000, which is too big
  // for that region, so the base moves past the blocked element to 0x64000.
  EXPECT_EQ(executable_region_base_for_tile(allocations, 3, 0x58000, 0x8000, {}),
            Result<std::uint32_t>{0x58000});
  EXPECT_EQ(executable_region_base_for_tile(allocations, 3, 0x58000, 0x8001, {}),
            Result<std::uint32_t>{0x64000});
}

TEST(ExecutableRegionBaseForTile, NoRoomMessages) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> tile;
    std::uint32_t required_size;
    std::string message;
  };
  const Case cases[] = {
      {"tile label", 3, 0x20000,
       "no tile 3 tile-memory interval can hold 131072 bytes of executable code: 131072 "
       "executable bytes free, 114688-byte largest gap"},
      {"common label", std::nullopt, 0x1C001,
       "no common tile-memory interval can hold 131072 bytes of executable code: 131072 "
       "executable bytes free, 114688-byte largest gap"},
      // Rounding up to whole elements would pass 2^32: no region holds it.
      {"a rounding past 2^32", 0, 0xFFFFFFF0,
       "no tile 0 tile-memory interval can hold 4294967296 bytes of executable code: 131072 "
       "executable bytes free, 114688-byte largest gap"},
  };
  for (const auto& [name, tile, required_size, message] : cases) {
    SCOPED_TRACE(name);
    // With runtime end 0x5C000 the regions are [0x5C000, 0x60000), 16384 bytes, and [0x64000,
    // 0x80000), 114688 bytes, for 131072 in all. 0x1C001 rounds to 0x20000, and the message
    // reports that rounded size.
    const auto base = executable_region_base_for_tile(Ranges{{0x60000, 0x60004}}, tile, 0x5C000,
                                                      required_size, {});
    ASSERT_FALSE(base.has_value());
    EXPECT_EQ(base.error().message(), message);
  }
}

TEST(ExecutableRegionBase, ReservesEveryAllocationOfEveryTile) {
  ExecutableGraph graph;
  graph.schedule.tile_count = 2;
  // Allocations of both tiles block elements whatever their live ranges: [0x58000, 0x5C000) from
  // tile 0 and [0x5C000, 0x60000) from tile 1. The zero-size allocation at 0x64000 blocks nothing,
  // so 0x8000 bytes fit from 0x60000.
  graph.schedule.allocations = {
      {.tile = 0, .address = 0x58000, .size = 4, .live_from = 0, .live_until = 1},
      {.tile = 1, .address = 0x5C000, .size = 4, .live_from = 7, .live_until = 8},
      {.tile = 1, .address = 0x64000, .size = 0},
  };
  EXPECT_EQ(executable_region_base(graph, 0x58000, 0x8000), Result<std::uint32_t>{0x60000});
  // 0xFFFFFFFF + 2 has no 32-bit end, so the base search returns the allocation overflow error.
  graph.schedule.allocations.push_back({.tile = 1, .address = 0xFFFFFFFF, .size = 2});
  EXPECT_EQ(executable_region_base(graph, 0x58000, 0x8000),
            Result<std::uint32_t>{fail("allocation address overflow")});
}

TEST(PackExecutableObjectsForTile, ReportsTheElementsOfThePlacedObjects) {
  // The objects fill [0x58000, 0x5C000) exactly and spill into the next free region; the extra
  // available range is used as given, without element rounding.
  const Ranges objects{{0x0, 0x4000}, {0x10000, 0x10040}, {0x20000, 0x20010}};
  // The allocation [0x5C000, 0x7C000) leaves [0x58000, 0x5C000) and [0x7C000, 0x80000) free.
  // Largest first, 0x4000 fills the first region exactly, 0x40 fills the extra range exactly, and
  // 0x10 goes to 0x7C000. The extra range's element is [0x90000, 0x94000).
  const auto packed = pack_executable_objects_for_tile(Ranges{{0x5C000, 0x7C000}}, 5, 0x58000,
                                                       objects, {}, Ranges{{0x90010, 0x90050}});
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  EXPECT_EQ(*packed,
            (PackedExecutableObjects{
                .relocations = {{0x0, 0x58000}, {0x10000, 0x90010}, {0x20000, 0x7C000}},
                .placed = {{0x58000, 0x5C000}, {0x7C000, 0x7C010}, {0x90010, 0x90050}},
                .elements = {{0x58000, 0x5C000}, {0x7C000, 0x80000}, {0x90000, 0x94000}}}));

  const auto failed =
      pack_executable_objects_for_tile({}, 5, 0x58000, Ranges{{0x0, 0x30000}}, {}, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(),
            "no tile-memory gap can hold a 196608-byte static executable object on tile 5: 163840 "
            "free bytes, 163840-byte largest gap");
}

}  // namespace
}  // namespace quarn_runtime
