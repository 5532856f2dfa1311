/*
 * Checks static-data placement on one tile against hand-worked free gaps.
 * data_region_base_for_tile picks one aligned region base by first fit. pack_data_objects_for_tile
 * places separate objects by best fit, and may use the interleaved region if allowed. Each call
 * takes the occupied ranges, the tile, the end of the runtime image and extra occupied ranges, and
 * searches only what those leave uncovered. Larger generated workloads are compared whole, success
 * or error, with the reference implementations.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn_testing/memory_workload.hpp"
#include "reference/data_placement_reference.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

// With the runtime image ending at 0x59000, only [0x59000, 0x59014) and [0x5a014, 0x5a100) are
// free.
const Ranges TWO_GAPS{{0x4C000, 0x50000}, {0x59014, 0x5A014}, {0x5A100, 0xE8000}};

// In case 2, the extra range blocks 16 of the first gap's 20 bytes, so the region goes to 0x5A014,
// already a multiple of 4. In case 3, one blocked byte makes 0x59001 round up to 0x59020, past the
// gap's end at 0x59014. The next gap's 0x5A014 rounds to 0x5A020, and 8 bytes end well before
// 0x5A100.
TEST(DataRegionBaseForTile, FirstFitOverExactGaps) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::uint32_t alignment;
    Ranges additional;
    std::uint32_t address;
  };
  const Case cases[] = {
      {"the first gap that fits", 16, 4, {}, 0x59000},
      {"a gap too small after its aligned start is skipped", 16, 4, {{0x59000, 0x59010}}, 0x5A014},
      {"the aligned start is used", 8, 0x20, {{0x59000, 0x59001}}, 0x5A020},
  };
  for (const auto& [name, size, alignment, additional, address] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(data_region_base_for_tile(TWO_GAPS, 0, 0x59000, size, alignment, additional),
              Result<std::uint32_t>{address});
  }
}

// The free gaps of TWO_GAPS hold 0x14 + 0xEC = 256 bytes, with 236 in the largest, which gives
// both messages their figures. A 256-byte region fails even though the total would hold it, since
// it needs one gap.
TEST(DataRegionBaseForTile, Failures) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::uint32_t alignment;
    std::string message;
  };
  const std::string invalid =
      "data region size must be nonzero and alignment must be a power of two";
  const Case cases[] = {
      {"zero size", 0, 4, invalid},
      {"alignment 0", 4, 0, invalid},
      {"alignment 12", 4, 12, invalid},
      {"larger than every gap", 0x100, 4,
       "no tile-memory interval can hold 256 bytes of static data on tile 7: 256 free bytes, "
       "236-byte largest gap"},
      // Every gap start rounds up to 0x80000000, far past its gap.
      {"an alignment of 2^31", 4, 0x80000000,
       "no tile-memory interval can hold 4 bytes of static data on tile 7: 256 free bytes, "
       "236-byte largest gap"},
  };
  for (const auto& [name, size, alignment, message] : cases) {
    SCOPED_TRACE(name);
    const auto base = data_region_base_for_tile(TWO_GAPS, 7, 0x59000, size, alignment, {});
    ASSERT_FALSE(base.has_value());
    EXPECT_EQ(base.error().message(), message);
  }
}

// Without permission, the 512-byte object fits neither 256-byte gap, and the interleaved bytes are
// left out of the free count. With permission, it starts at 0x7FF00 and ends at 0x80100, 0x100
// bytes into the interleaved region.
TEST(PackDataObjectsForTile, InterleavedRegionOnlyWhenAllowed) {
  // Free bytes: [0x7FF00, 0x80000), the interleaved region, and [0x88000, 0x88100).
  const Ranges allocations{{0x4C000, 0x50000}, {0x58000, 0x7FF00}, {0x88100, 0xE8000}};
  const Ranges objects{{0x0, 0x200}};
  const auto excluded = pack_data_objects_for_tile(allocations, 1, 0x58000, objects, false, {});
  ASSERT_FALSE(excluded.has_value());
  EXPECT_EQ(excluded.error().message(),
            "no tile-memory gap can hold a 512-byte static data object on tile 1: 512 free "
            "bytes, 256-byte largest gap");

  const auto allowed = pack_data_objects_for_tile(allocations, 1, 0x58000, objects, true, {});
  ASSERT_TRUE(allowed.has_value()) << allowed.error().message();
  EXPECT_EQ(*allowed, (PackedObjects{{{0x0, 0x7FF00}}, {{0x7FF00, 0x80100}}}));
}

// The 16-byte region takes the first gap at 0x59000 although that gap is far looser. The 16-byte
// object goes to the 16-byte gap at 0x5A000, which it fills exactly.
TEST(StaticDataPlacement, FirstFitForOneRegionBestFitForObjects) {
  // Free: [0x59000, 0x59100) and the tighter [0x5a000, 0x5a010).
  const Ranges allocations{{0x4C000, 0x50000}, {0x59100, 0x5A000}, {0x5A010, 0xE8000}};
  EXPECT_EQ(data_region_base_for_tile(allocations, 0, 0x59000, 16, 8, {}),
            Result<std::uint32_t>{0x59000});
  const auto packed =
      pack_data_objects_for_tile(allocations, 0, 0x59000, Ranges{{0x0, 0x10}}, false, {});
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  EXPECT_EQ(*packed, (PackedObjects{{{0x0, 0x5A000}}, {{0x5A000, 0x5A010}}}));
}

TEST(PackDataObjectsForTile, MatchesTheReferenceWithManyObjects) {
  const auto workload = quarn_testing::data_workload(100, 1000);
  const auto packed = quarn_runtime::pack_data_objects_for_tile(
      workload.allocation_ranges, 4, 0x58000, workload.objects, true, {});
  ASSERT_TRUE(packed.has_value()) << packed.error().message();
  // The whole packing is compared, so the order and every address must match the reference, not
  // only the success.
  EXPECT_EQ(packed, quarn_reference::pack_data_objects_for_tile(
                        workload.allocation_ranges, 4, 0x58000, workload.objects, true, {}));
  // Too many objects for the gaps: both fail with the same figures.
  const auto crowded = quarn_testing::data_workload(20, 1000);
  // Comparing the two Result values compares the errors too, so the message and its byte figures
  // must agree.
  EXPECT_EQ(quarn_runtime::pack_data_objects_for_tile(crowded.allocation_ranges, 4, 0x58000,
                                                      crowded.objects, true, {}),
            quarn_reference::pack_data_objects_for_tile(crowded.allocation_ranges, 4, 0x58000,
                                                        crowded.objects, true, {}));
}

}  // namespace
}  // namespace quarn_runtime
