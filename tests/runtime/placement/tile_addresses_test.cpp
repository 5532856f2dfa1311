/*
 * Checks the tile-address helpers at boundary values: rounding to an alignment, overlap of
 * half-open ranges, and turning an allocation's address and size into its end-exclusive range,
 * which fails rather than wrap past 2^32.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;

TEST(MemoryMap, AddressArithmetic) {
  EXPECT_EQ(align_up(0x5a000, 0x4000), 0x5c000u);
  EXPECT_EQ(align_up(0x5c000, 0x4000), 0x5c000u);
  EXPECT_EQ(align_down(0x5ffff, 0x4000), 0x5c000u);
  // Rounding past 2^32 is outside the function's domain: an exception, never a small address.
  EXPECT_THROW((void)align_up(0xFFFFFFF1, 0x10), std::out_of_range);
  EXPECT_TRUE(ranges_overlap(0x100, 0x200, 0x1FF, 0x300));
  // An end of 0x200 only touches a start of 0x200, and the empty range [0, 0) overlaps nothing.
  EXPECT_FALSE(ranges_overlap(0x100, 0x200, 0x200, 0x300));
  EXPECT_FALSE(ranges_overlap(0, 0, 0, 0x300));

  EXPECT_EQ(allocation_range({.address = 0x100, .size = 0x10}),
            (Result<AddressRange>{AddressRange{0x100, 0x110}}));
  EXPECT_EQ(allocation_range({.address = 0xFFFFFFF0, .size = 0xF}),
            (Result<AddressRange>{AddressRange{0xFFFFFFF0, 0xFFFFFFFF}}));
  EXPECT_EQ(allocation_range({.address = 0xFFFFFFF0, .size = 0x10}),
            (Result<AddressRange>{fail("allocation address overflow")}));
}

}  // namespace
}  // namespace quarn_runtime
