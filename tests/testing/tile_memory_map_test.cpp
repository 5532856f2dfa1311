/*
 * Checks the text renderings used to compare memory layouts. tile_memory_map draws one tile's
 * allocations as address bands against phases, and address_map draws bare address ranges.
 * first_layout_difference returns an empty string for equal layouts, or both drawings of the tile
 * that differs.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "quarn_testing/tile_memory_map.hpp"

namespace quarn_testing {
namespace {

using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;
using quarn_compiler::TensorId;

// Builds one allocation, Home by default; live_until is exclusive, as the legend's "[from,until)"
// form shows.
Allocation on_tile(std::uint16_t tile, std::uint64_t tensor, std::uint32_t address,
                   std::uint32_t size, std::uint64_t from, std::uint64_t until,
                   AllocationKind kind = {AllocationKind::Home{}}) {
  return {.tensor = TensorId{tensor},
          .tile = tile,
          .address = address,
          .size = size,
          .live_from = from,
          .live_until = until,
          .kind = kind};
}

// Rows break at each allocation's start and end on tile 0, and the columns are phases 0 to 2. Each
// allocation gets a letter in input order: tensor 1 covers [0x100,0x140) in phases 0 and 1, so its
// first band reads "aa.", with "*" where tensor 2 joins it in phase 1. LIVE_TO_END prints as "end"
// and fills every column, and the zero-sized tensor 4 takes no band and appears only in the
// legend.
TEST(TileMemoryMap, DrawsAddressBandsAgainstPhases) {
  const std::vector<Allocation> allocations{
      on_tile(0, 1, 0x100, 0x40, 0, 2),
      on_tile(1, 8, 0x100, 0x400, 0, 9),  // another tile: not drawn
      on_tile(0, 2, 0x120, 0x60, 1, 3),
      on_tile(0, 3, 0x200, 0x20, 0, quarn_compiler::LIVE_TO_END),
      on_tile(0, 4, 0x180, 0, 1, 2, {AllocationKind::ExchangeStaging{.phase = 1}}),
  };
  EXPECT_EQ("\n" + tile_memory_map(allocations, 0), R"(
tile 0
         phase 012
[0x100,0x120)  aa.
[0x120,0x140)  a*b
[0x140,0x180)  .bb
[0x180,0x200)  ...
[0x200,0x220)  ccc
a: tensor 1 [0x100,0x140) phases [0,2) Home
b: tensor 2 [0x120,0x180) phases [1,3) Home
c: tensor 3 [0x200,0x220) phases [0,end) Home
d: tensor 4 [0x180,0x180) phases [1,2) ExchangeStaging { phase: 1 }
)");
  // Same banding without phases: the overlap of a and b shows as "*", and the uncovered
  // [0x40,0x80) as ".".
  const std::vector<quarn::AddressRange> ranges{{0x10, 0x30}, {0x20, 0x40}, {0x80, 0x90}};
  EXPECT_EQ("\n" + address_map(ranges), R"(
address
[0x10,0x20)  a
[0x20,0x30)  *
[0x30,0x40)  b
[0x40,0x80)  .
[0x80,0x90)  c
a: [0x10,0x30)
b: [0x20,0x40)
c: [0x80,0x90)
)");
  // Moving tensor 2 to 0x140 changes only tile 0's drawing.
  auto moved = allocations;
  moved[2].address = 0x140;
  EXPECT_EQ(first_layout_difference(allocations, allocations), "");
  // Only the tile that differs is drawn, the actual layout first.
  EXPECT_EQ(first_layout_difference(moved, allocations),
            "actual layout:\n" + tile_memory_map(moved, 0) + "expected layout:\n" +
                tile_memory_map(allocations, 0));
}

}  // namespace
}  // namespace quarn_testing
