/*
 * Tests AddressSpace, which takes a window and a set of reserved ranges and reports the free runs
 * at a chosen granularity. The window start rounds up to the granularity, each reservation widens
 * outward to it, and the window end stays as given. Table cases cover edge windows and edge
 * reservations. A randomized test compares free_regions with the unreserved runs of a byte map
 * built the same way.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "quarn/runtime/placement/address_space.hpp"
#include "quarn_testing/byte_map_window.hpp"

namespace quarn_runtime::placement {
namespace {

using namespace quarn_testing::byte_map;

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

TEST(AddressSpace, FreeRegionsAfterReservations) {
  struct Case {
    const char* name;
    AddressRange bounds;
    Ranges reservations;
    std::uint32_t granularity;
    Ranges gaps;
  };
  // With granularity 0x100, window start 0x1010 rounds up to 0x1100. Start 0x1f01 rounds to
  // 0x2000, which is not below the end, so nothing is free. Reservation [0x100, 0x101) widens to
  // [0x100, 0x200) while the end 0x1234 stays as given.
  const Case cases[] = {
      {"no reservations: the rounded window", {0x1010, 0x2000}, {}, 0x100, {{0x1100, 0x2000}}},
      {"rounded start not below the end", {0x1f01, 0x2000}, {}, 0x100, {}},
      {"inverted window", {0x2000, 0x1000}, {}, 1, {}},
      {"reservation past the window end",
       {0x1000, 0x2000},
       {{0x2000, 0x3000}},
       0x100,
       {{0x1000, 0x2000}}},
      {"reservation below the rounded start",
       {0x1010, 0x2000},
       {{0x0, 0x1100}},
       0x100,
       {{0x1100, 0x2000}}},
      {"unordered overlapping and touching reservations merge",
       {0x0, 0x10000},
       {{0x8000, 0x9000}, {0x1000, 0x2000}, {0x2000, 0x2800}, {0x1800, 0x1900}},
       1,
       {{0x0, 0x1000}, {0x2800, 0x8000}, {0x9000, 0x10000}}},
      {"unaligned window end is never rounded",
       {0x0, 0x1234},
       {{0x100, 0x101}},
       0x100,
       {{0x0, 0x100}, {0x200, 0x1234}}},
      // The widened end saturates to the maximum with its low bits cleared rather than wrapping to
      // a small address; the top partial granule lies beyond any tile memory.
      {"end near the top saturates instead of wrapping",
       {0x0, 0xFFFFFFFF},
       {{0xFFFFF000, 0xFFFFFFF1}},
       0x100,
       {{0x0, 0xFFFFF000}, {0xFFFFFF00, 0xFFFFFFFF}}},
  };
  for (const auto& [name, bounds, reservations, granularity, gaps] : cases) {
    SCOPED_TRACE(name);
    AddressSpace space(bounds);
    space.reserve_all(reservations);
    EXPECT_EQ(space.free_regions(granularity), gaps);
  }
}

TEST(AddressSpace, IgnoresEmptyAndInvertedReservations) {
  AddressSpace space(AddressRange{0x0, 0x4000});
  // [0x3000, 0x3000) is empty and [0x3000, 0x2000) is inverted, so neither is stored.
  space.reserve({0x3000, 0x3000});
  space.reserve({0x3000, 0x2000});
  EXPECT_TRUE(space.reserved().empty());
  space.reserve_all(
      std::vector<std::pair<std::uint32_t, std::uint32_t>>{{0x10, 0x20}, {0x10, 0x20}});
  EXPECT_EQ(space.reserved().size(), 2U);  // duplicates stay stored
}

TEST(AddressSpace, RejectsGranularitiesThatAreNotPowersOfTwo) {
  const AddressSpace space(AddressRange{0x0, 0x4000});
  // Granularities 0 and 3 are not powers of two and raise std::invalid_argument instead of
  // returning regions.
  EXPECT_THROW((void)space.free_regions(0), std::invalid_argument);
  EXPECT_THROW((void)space.free_regions(3), std::invalid_argument);
}

TEST(PlacementAlignUp, SaturatesAtTheTop) {
  EXPECT_EQ(align_up(0x1001, 0x1000), 0x2000U);
  EXPECT_EQ(align_up(0x1000, 0x1000), 0x1000U);
  // 0xFFFFFFF1 cannot round up to 0x100 within 32 bits, so the result clamps down to 0xFFFFFF00,
  // the highest multiple. An alignment of 1 leaves every value unchanged.
  EXPECT_EQ(align_up(0xFFFFFFF1, 0x100), 0xFFFFFF00U);
  EXPECT_EQ(align_up(7, 1), 7U);
}

TEST(AddressSpace, FreeGapsAreTheUnreservedRunsOfTheByteMap) {
  Random random;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    const std::uint32_t granularity = random.power_of_two(4);
    const AddressRange window{random.between(WINDOW_START, WINDOW_START + 0x20),
                              random.between(WINDOW_END - 0x20, WINDOW_END + 1)};
    quarn_runtime::placement::AddressSpace space(window);
    std::array<bool, WINDOW_END - WINDOW_START> taken{};
    // Bytes from the window start up to its rounded start count as taken, mirroring how
    // AddressSpace rounds the start.
    const std::uint32_t first_free = (window.start + granularity - 1) & ~(granularity - 1);
    for (std::uint32_t byte = WINDOW_START; byte < first_free; ++byte)
      taken[byte - WINDOW_START] = true;
    for (std::uint32_t count = random.below(8); count > 0; --count) {
      const AddressRange reserved{random.between(DRAW_START, DRAW_END),
                                  random.between(DRAW_START, DRAW_END)};
      space.reserve(reserved);
      if (reserved.empty()) continue;  // empty and inverted ranges reserve nothing
      // Each reservation is widened outward, start down and end up, then clipped to the byte map.
      // For example, granularity 0x10 turns [0x1234, 0x1239) into [0x1230, 0x1240).
      const std::uint32_t start = reserved.start & ~(granularity - 1);
      const std::uint32_t end = (reserved.end + granularity - 1) & ~(granularity - 1);
      for (std::uint32_t byte = std::max(start, WINDOW_START); byte < std::min(end, WINDOW_END);
           ++byte) {
        taken[byte - WINDOW_START] = true;
      }
    }
    std::vector<AddressRange> expected;
    // The expected gaps are the maximal runs of untaken bytes from window.start to the unrounded
    // window.end. Each free byte extends the previous run when it is adjacent to it.
    for (std::uint32_t byte = window.start; byte < window.end; ++byte) {
      if (taken[byte - WINDOW_START]) continue;
      if (!expected.empty() && expected.back().end == byte) {
        ++expected.back().end;
      } else {
        expected.push_back({byte, byte + 1});
      }
    }
    EXPECT_EQ(space.free_regions(granularity), expected);
  }
}

}  // namespace
}  // namespace quarn_runtime::placement
