/*
 * Checks the two gap packers on their own. pack_objects_in_gaps moves existing ranges into free
 * gaps, larger objects first, each into the gap that leaves the smallest remainder. It returns the
 * new address for each old start and the merged placed ranges. pack_sized_objects_in_gaps does the
 * same for bare sizes at a given alignment and returns the ranges in input order. A failure yields
 * either an invalid-request message or the free bytes and the largest gap.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/placement/gap_packing.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

TEST(PackObjectsInGaps, BestFitLargestFirst) {
  struct Case {
    const char* name;
    Ranges objects;
    Ranges gaps;
    PackedObjects packed;
  };
  // The 0x100-byte object would leave 0xF00 in the first gap and nothing in the second, so it
  // lands at 0x3000. With equal remainders the gap listed first wins, even at the higher address.
  // An empty object in a gap starting at 0x1001 still moves to 0x1008.
  const Case cases[] = {
      {"a gap left exactly full beats a larger earlier gap",
       {{0x0, 0x100}},
       {{0x1000, 0x2000}, {0x3000, 0x3100}},
       {{{0x0, 0x3000}}, {{0x3000, 0x3100}}}},
      {"equal remainders: the earliest gap wins",
       {{0x0, 0x80}},
       {{0x3000, 0x3100}, {0x1000, 0x1100}},
       {{{0x0, 0x3000}}, {{0x3000, 0x3080}}}},
      {"gap starts are rounded up to 8 bytes and the skipped bytes are given up",
       {{0x0, 0x10}, {0x100, 0x108}},
       {{0x1003, 0x1020}},
       {{{0x0, 0x1008}, {0x100, 0x1018}}, {{0x1008, 0x1020}}}},
      {"larger objects first, then the placed ranges merge",
       {{0x10, 0x20}, {0x40, 0x80}},
       {{0x1000, 0x1050}},
       {{{0x10, 0x1040}, {0x40, 0x1000}}, {{0x1000, 0x1050}}}},
      {"a repeated start keeps the later placement",
       {{0x0, 0x20}, {0x0, 0x10}},
       {{0x1000, 0x1100}},
       {{{0x0, 0x1020}}, {{0x1000, 0x1030}}}},
      {"an empty object still takes an aligned address",
       {{0x50, 0x50}},
       {{0x1001, 0x1008}},
       {{{0x50, 0x1008}}, {{0x1008, 0x1008}}}},
  };
  for (const auto& [name, objects, gaps, packed] : cases) {
    SCOPED_TRACE(name);
    const auto result = pack_objects_in_gaps(3, objects, gaps, "test");
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_EQ(*result, packed);
  }
}

TEST(PackObjectsInGaps, NoRoomDescribesTheGapsAsTheyAre) {
  // The 0x100-byte object takes the 0x110-byte gap, leaving 0x10 bytes beside the 0x20 gap.
  const auto result =
      pack_objects_in_gaps(3, Ranges{{0x0, 0x100}, {0x200, 0x240}},
                           Ranges{{0x1000, 0x1110}, {0x2004, 0x2024}}, "static data");
  ASSERT_FALSE(result.has_value());
  // The free-byte count uses raw gap lengths: 0x10 left in the first gap and 0x20 in the second,
  // 48 in all.
  EXPECT_EQ(result.error().message(),
            "no tile-memory gap can hold a 64-byte static data object on tile 3: 48 free bytes, "
            "32-byte largest gap");
}

TEST(PackSizedObjectsInGaps, PlacesAlignedRegionsInInputOrder) {
  // At alignment 0x20 the sizes become 0x20, 0x40 and 0x20, and the first gap's start 0x1004
  // becomes 0x1020. The 1-byte request still receives a full 0x20-byte range.
  const auto result =
      pack_sized_objects_in_gaps(1, std::vector<std::uint32_t>{0x10, 0x30, 0x1},
                                 Ranges{{0x1004, 0x1100}, {0x2000, 0x2040}}, 0x20, "test");
  ASSERT_TRUE(result.has_value()) << result.error().message();
  // 0x40 fills the second gap exactly; then 0x20 and 0x20 go to the aligned start of the first.
  EXPECT_EQ(*result, (Ranges{{0x1020, 0x1040}, {0x2000, 0x2040}, {0x1040, 0x1060}}));
}

TEST(PackSizedObjectsInGaps, Failures) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> sizes;
    Ranges gaps;
    std::uint32_t alignment;
    std::string message;
  };
  // A size of 0 and the alignments 0 and 24, which are not powers of two, are rejected as invalid
  // requests. A gap starting at 0xFFFFFFF1 would align to 2^32, so it holds nothing, though its 14
  // raw bytes still count as free.
  const Case cases[] = {
      {"zero size", {4, 0}, {{0x0, 0x100}}, 8, "invalid test placement request"},
      {"alignment 24", {4}, {{0x0, 0x100}}, 24, "invalid test placement request"},
      {"alignment 0", {4}, {{0x0, 0x100}}, 0, "invalid test placement request"},
      {"no gap holds the rounded size",
       {0x41},
       {{0x0, 0x40}, {0x100, 0x140}},
       0x20,
       "no tile-memory gap can hold a 65-byte test object on tile 2: 128 free bytes, 64-byte "
       "largest gap"},
      // Rounding 0xFFFFFFF0 up to 0x4000 passes 2^32: it does not fit, whatever the gaps; the
      // message names the requested size.
      {"a rounding past 2^32 does not fit",
       {0xFFFFFFF0},
       {{0x0, 0xFFFFFFFF}},
       0x4000,
       "no tile-memory gap can hold a 4294967280-byte test object on tile 2: 4294967295 free "
       "bytes, 4294967295-byte largest gap"},
      {"a gap whose aligned start passes 2^32 holds nothing",
       {0x10},
       {{0xFFFFFFF1, 0xFFFFFFFF}},
       0x10,
       "no tile-memory gap can hold a 16-byte test object on tile 2: 14 free bytes, 14-byte "
       "largest gap"},
  };
  for (const auto& [name, sizes, gaps, alignment, message] : cases) {
    SCOPED_TRACE(name);
    const auto result = pack_sized_objects_in_gaps(2, sizes, gaps, alignment, "test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), message);
  }
}

}  // namespace
}  // namespace quarn_runtime
