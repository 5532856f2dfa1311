/*
 * Exercises the address helpers and the gap packers of the runtime placement code through tables
 * of cases. The arithmetic tests pin down rounding, half-open overlap and the 32-bit overflow
 * limit of an allocation's end. The hostile-input tests check that each broken precondition raises
 * std::logic_error with an exact message. The packing tests feed object ranges or bare sizes, plus
 * free gaps, into pack_objects_in_gaps and pack_sized_objects_in_gaps. Each case then compares
 * either the placements or the no-room message, which reports the free bytes and the largest gap
 * that were left.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/memory_map.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_runtime {
namespace {

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

// Ranges are half-open [start, end). With step 0x4000, 0x5a000 rounds up to 0x5c000 (23 × 0x4000)
// and an aligned value stays put. 0x5ffff rounds down to that same 0x5c000.
TEST(MemoryMap, AddressArithmetic) {
  EXPECT_EQ(align_up(0x5a000, 0x4000), 0x5c000u);
  EXPECT_EQ(align_up(0x5c000, 0x4000), 0x5c000u);
  EXPECT_EQ(align_down(0x5ffff, 0x4000), 0x5c000u);
  // Rounding past 2^32 is outside the function's domain: an exception, never a small address.
  EXPECT_THROW((void)align_up(0xFFFFFFF1, 0x10), std::out_of_range);
  // Byte 0x1FF lies in both ranges, so they overlap. Ranges that only touch at 0x200 do not
  // overlap, and an empty range overlaps nothing.
  EXPECT_TRUE(ranges_overlap(0x100, 0x200, 0x1FF, 0x300));
  EXPECT_FALSE(ranges_overlap(0x100, 0x200, 0x200, 0x300));
  EXPECT_FALSE(ranges_overlap(0, 0, 0, 0x300));

  // The end is address + size. 0xFFFFFFF0 + 0xF ends at 0xFFFFFFFF, the highest representable end.
  // Adding 0x10 would need 2^32, so the call fails instead of wrapping to 0.
  EXPECT_EQ(allocation_range({.address = 0x100, .size = 0x10}),
            (Result<AddressRange>{AddressRange{0x100, 0x110}}));
  EXPECT_EQ(allocation_range({.address = 0xFFFFFFF0, .size = 0xF}),
            (Result<AddressRange>{AddressRange{0xFFFFFFF0, 0xFFFFFFFF}}));
  EXPECT_EQ(allocation_range({.address = 0xFFFFFFF0, .size = 0x10}),
            (Result<AddressRange>{fail("allocation address overflow")}));
}

// Rounding near 2^32 never lands below its input: it reaches the top (saturating) or reports that
// it does not fit (checked). Only the described placement::align_up keeps its clamped value.
TEST(HostileInputs, RoundingNearTheTop) {
  constexpr std::uint32_t top = 0xFFFFFFFF;
  // 0xFFFFFF01 would round to 0x1'0000'0000, which does not fit in 32 bits, so checked rounding
  // gives nullopt. 0xFFFFFFFF is 3 × 0x55555555, so 0xFFFFFFFD rounds up exactly to the top.
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFF01U, 0x100U), std::nullopt);
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFF00U, 0x100U), 0xFFFFFF00U);
  EXPECT_EQ(quarn::checked_align_up(10U, 3U), 12U);  // any positive alignment
  EXPECT_EQ(quarn::checked_align_up(0xFFFFFFFDU, 3U), top);
  EXPECT_EQ(quarn::saturating_align_up(0xFFFFFF01U, 0x100U), top);
  EXPECT_EQ(quarn::saturating_align_up(0xFFFFFFF0U, 0x4000U), top);
  EXPECT_EQ(placement::align_up(0xFFFFFF01U, 0x100U), 0xFFFFFF00U);
}

// A broken precondition of a public helper throws std::logic_error with its message instead of
// dividing by zero, wrapping or answering with a wrong value.
TEST(HostileInputs, BrokenPreconditionsThrowLogicError) {
  // Moves tensor 4's old range [0x100, 0x200) to a new start of 0xFFFFFF80. Address 0x180 sits
  // 0x80 into that range, so it would land on 0xFFFFFF80 + 0x80 = 2^32, one past the top.
  const std::vector<RelocationRecord> past_top{{.tensor = quarn_compiler::TensorId{4},
                                                .tile = 0,
                                                .old_start = 0x100,
                                                .old_end = 0x200,
                                                .new_start = 0xFFFFFF80}};
  // Each case pairs a call that must throw with the exact text its what() must return.
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string message;
  };
  const std::string not_power_of_two = "alignment must be a power of two";
  const Case cases[] = {
      {"div_ceil by 0", [] { (void)quarn::div_ceil(7U, 0U); }, "division by zero"},
      {"F143 blocks of 0 values", [] { (void)blocked_data::f143_block_count(16, 0); },
       "F143 block size must be non-zero"},
      {"checked_align_up to 0", [] { (void)quarn::checked_align_up(5U, 0U); },
       "alignment must be non-zero"},
      {"saturating_align_up to 0", [] { (void)quarn::saturating_align_up(5U, 0U); },
       "alignment must be non-zero"},
      {"align_down_pow2 to 0", [] { (void)quarn::align_down_pow2(5U, 0U); }, not_power_of_two},
      {"align_down_pow2 to 3", [] { (void)quarn::align_down_pow2(5U, 3U); }, not_power_of_two},
      {"placement::align_up to 0", [] { (void)placement::align_up(5, 0); }, not_power_of_two},
      {"placement::align_up to 0x300", [] { (void)placement::align_up(5, 0x300); },
       not_power_of_two},
      {"align_up to 0", [] { (void)align_up(5, 0); }, not_power_of_two},
      {"align_up to 6", [] { (void)align_up(5, 6); }, not_power_of_two},
      {"align_down to 0x3000", [] { (void)align_down(0x5000, 0x3000); }, not_power_of_two},
      {"vx40 logical tile 1472", [] { (void)quarn_exchange::vx40_logical_to_physical(1472); },
       "logical tile 1472 is out of range"},
      {"relocation past 2^32",
       [&] {
         std::uint32_t address = 0x180;
         relocate_literal_address(0, address, past_top);
       },
       "relocation of tensor 4 on tile 0 moves address 0x180 past the 32-bit address space"},
  };
  // A call that returns is reported through ADD_FAILURE. An exception not derived from
  // std::logic_error escapes the try and fails the test as well. std::invalid_argument and
  // std::out_of_range derive from std::logic_error, so this catch also takes them.
  for (const auto& [name, call, message] : cases) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& error) {
      EXPECT_EQ(error.what(), message);
    }
  }
  // The address that cannot move stays as it was; the last valid tile still maps.
  std::uint32_t address = 0x180;
  // Repeating the relocation outside the table shows that the throw leaves the caller's address
  // unchanged.
  EXPECT_THROW(relocate_literal_address(0, address, past_top), std::logic_error);
  EXPECT_EQ(address, 0x180U);
  // Tile 1471, just below the rejected 1472, still maps, and it maps to the last entry of the vx40
  // table.
  EXPECT_EQ(quarn_exchange::vx40_logical_to_physical(1471),
            quarn_exchange::Topology::vx40().logical_to_physical.back());
}

// Objects are placed largest first, each into the gap whose aligned start leaves the smallest
// remainder. The expected value pairs each old start with its new address, then lists the merged
// placed ranges.
TEST(PackObjectsInGaps, BestFitLargestFirst) {
  struct Case {
    const char* name;
    Ranges objects;
    Ranges gaps;
    PackedObjects packed;
  };
  // In the first case the 0x100-byte object would leave 0xF00 in the first gap but nothing in the
  // second, so it goes to 0x3000. With equal remainders the gap listed first wins, even at the
  // higher address. In the third case start 0x1003 rounds to 0x1008, so the 0x10-byte object takes
  // [0x1008, 0x1018) and the 8-byte one takes [0x1018, 0x1020). When a start repeats, sizes 0x20
  // and 0x10 land at 0x1000 and 0x1020, and the map keeps 0x1020.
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
    // Every case here must fit, so on failure the assertion prints the packer's own message.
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
  // The free-byte count uses the raw gap lengths: 0x10 left in the first gap plus 0x20 in the
  // second makes 48, and the largest is 32. This holds even though the second gap's start 0x2004
  // would round up to 0x2008.
  EXPECT_EQ(result.error().message(),
            "no tile-memory gap can hold a 64-byte static data object on tile 3: 48 free bytes, "
            "32-byte largest gap");
}

TEST(PackSizedObjectsInGaps, PlacesAlignedRegionsInInputOrder) {
  // At alignment 0x20 the sizes become 0x20, 0x40 and 0x20, and gap start 0x1004 becomes 0x1020,
  // leaving 0xE0 bytes. Results come back in input order and span the rounded size, so the 1-byte
  // request receives [0x1040, 0x1060).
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
  // A zero size and the alignments 0 and 24, which are not powers of two, are refused as invalid
  // requests. In the last case gap start 0xFFFFFFF1 would align to 2^32, so the gap holds nothing,
  // yet the message still counts its 14 raw bytes.
  const Case cases[] = {
      {"zero size", {4, 0}, {{0x0, 0x100}}, 8, "invalid test placement request"},
      {"alignment 24", {4}, {{0x0, 0x100}}, 24, "invalid test placement request"},
      {"alignment 0", {4}, {{0x0, 0x100}}, 0, "invalid test placement request"},
      {"no gap holds the rounded size",
       {0x41},
       {{0x0, 0x40}, {0x100, 0x140}},
       0x20,
       "no tile-memory gap can hold a 96-byte test object on tile 2: 128 free bytes, 64-byte "
       "largest gap"},
      // Rounding 0xFFFFFFF0 up to 0x4000 passes 2^32: it does not fit, whatever the gaps.
      {"a rounding past 2^32 does not fit",
       {0xFFFFFFF0},
       {{0x0, 0xFFFFFFFF}},
       0x4000,
       "no tile-memory gap can hold a 4294967296-byte test object on tile 2: 4294967295 free "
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
    // Tile 2 and the label "test" appear in each expected message.
    const auto result = pack_sized_objects_in_gaps(2, sizes, gaps, alignment, "test");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message(), message);
  }
}

}  // namespace
}  // namespace quarn_runtime
