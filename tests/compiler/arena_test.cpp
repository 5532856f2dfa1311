/*
 * Tests the SRAM arena allocator layer by layer. align_u32 does the rounding.
 * allocate_from_occupied places one region into a sorted occupied-range list under one constraint,
 * and allocate_from_occupied_arenas tries arenas in order. find_free_region_in_arenas first builds
 * the occupied list for one tile and phase window from allocations, then searches it. Table cases
 * pin exact addresses and error texts, and a failed call must leave the list as it was. A
 * randomized test compares find_free_region_in_arenas with a brute-force byte-map scan for both
 * Low and High placement.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "quarn/compiler/arena.hpp"
#include "quarn_testing/byte_map_window.hpp"
#include "quarn_testing/tile_memory_map.hpp"

namespace quarn_compiler {
namespace {

using namespace quarn_testing::byte_map;

using quarn::AddressRange;
using Ranges = std::vector<AddressRange>;

// Builds a Home allocation of tensor 1 on tile, covering [address, address + size) and live in
// phases [live_from, live_until).
Allocation home(std::uint16_t tile, std::uint32_t address, std::uint32_t size,
                std::uint64_t live_from, std::uint64_t live_until) {
  return Allocation{.tensor = TensorId{1},
                    .tile = tile,
                    .address = address,
                    .size = size,
                    .live_from = live_from,
                    .live_until = live_until,
                    .kind = {AllocationKind::Home{}}};
}

// Returns the displayed text, which includes the "SRAM allocation failed: " prefix that
// CompileError::memory adds.
std::string memory_message(const CompileError& error) {
  return error.message();
}

TEST(AlignU32, RoundsUpToAnyPositiveAlignment) {
  EXPECT_EQ(align_u32(0, 32), 0u);
  EXPECT_EQ(align_u32(33, 32), 64u);
  // 10 rounds up to the next multiple of 3, which is 12, so the alignment need not be a power of
  // two.
  EXPECT_EQ(align_u32(10, 3), 12u);
  // 0xFFFFFFE0 is already a multiple of 32, the largest one below 2^32, so it is returned
  // unchanged.
  EXPECT_EQ(align_u32(0xFFFFFFE0, 32), 0xFFFFFFE0u);
  // A rounding past 2^32 and a zero alignment have no result rather than a wrapped one.
  EXPECT_EQ(align_u32(0xFFFFFFE1, 32), std::nullopt);
  EXPECT_EQ(align_u32(5, 0), std::nullopt);
}

TEST(AllocateFromOccupied, FirstFitFromEitherEnd) {
  struct Case {
    const char* name;
    Ranges occupied;
    std::uint32_t size;
    MemoryConstraint constraint;
    std::uint32_t address;
  };
  const MemoryConstraint low{
      .base = 0x1000, .limit = 0x2000, .alignment = 0x20, .placement = MemoryPlacement::Low};
  const MemoryConstraint high{
      .base = 0x1000, .limit = 0x2000, .alignment = 0x100, .placement = MemoryPlacement::High};
  // Copies a constraint, changing only its alignment.
  auto aligned = [](MemoryConstraint c, std::uint32_t alignment) {
    c.alignment = alignment;
    return c;
  };
  // Worked numbers: at alignment 0x100 the cursor 0x1040 rounds up to 0x1100. The 0x20-byte gap at
  // 0x1040 is smaller than 0x40, so the region goes after 0x1100. 0x1001 rounded up to a multiple
  // of 3 is 0x1002. High with an empty arena takes 0x2000 - 0x100 = 0x1F00. Below a tail at
  // 0x1F80, 0x1F80 - 0x100 = 0x1E80 rounds down to 0x1E00.
  const Case cases[] = {
      {"low, empty arena", {}, 0x40, low, 0x1000},
      {"low, after an occupied head", {{0x1000, 0x1040}}, 0x40, low, 0x1040},
      {"low, after an occupied head at a coarse alignment",
       {{0x1000, 0x1040}},
       0x40,
       aligned(low, 0x100),
       0x1100},
      {"low, exact fit between ranges", {{0x1000, 0x1040}, {0x1080, 0x2000}}, 0x40, low, 0x1040},
      {"low, too small a gap is skipped", {{0x1000, 0x1040}, {0x1060, 0x1100}}, 0x40, low, 0x1100},
      {"low, non-power-of-two alignment", {{0x1000, 0x1001}}, 0x10, aligned(low, 3), 0x1002},
      {"high, empty arena", {}, 0x100, high, 0x1F00},
      {"high, below an occupied tail", {{0x1F80, 0x2000}}, 0x100, high, 0x1E00},
      {"high, exact fit at the bottom", {{0x1100, 0x2000}}, 0x100, high, 0x1000},
  };
  for (const auto& [name, occupied, size, constraint, address] : cases) {
    SCOPED_TRACE(name);
    // allocate_from_occupied mutates the list it is given, so it works on a copy and keeps
    // `occupied` for building the expected list.
    auto list = occupied;
    const auto found = allocate_from_occupied(list, size, constraint);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, address);
    // The region is inserted before the first range starting at or above it.
    auto expected = occupied;
    // find_if returns end() when every range starts below the address, and the insert then appends
    // the region.
    const auto position = std::ranges::find_if(
        expected, [&](const AddressRange& range) { return range.start >= address; });
    expected.insert(position, AddressRange{address, address + size});
    EXPECT_EQ(list, expected) << "actual:\n"
                              << quarn_testing::address_map(list) << "expected:\n"
                              << quarn_testing::address_map(expected);
  }
}

TEST(AllocateFromOccupied, NoRoomLeavesTheListUnchanged) {
  struct Case {
    const char* name;
    Ranges occupied;
    std::uint32_t size;
    MemoryConstraint constraint;
    std::string message;
  };
  // 0x3000 is 12288 bytes, wider than the whole arena. The zero alignment and High's alignment 12
  // are refused as invalid before any search, whereas Low with alignment 3 succeeded above.
  const Case cases[] = {
      {"low, full",
       {{0x1000, 0x2000}},
       1,
       {.base = 0x1000, .limit = 0x2000, .alignment = 1, .placement = MemoryPlacement::Low},
       "SRAM allocation failed: no 1-byte region in SRAM arena"},
      {"high, larger than the cursor",
       {},
       0x3000,
       {.base = 0x0, .limit = 0x2000, .alignment = 1, .placement = MemoryPlacement::High},
       "SRAM allocation failed: no 12288-byte region in SRAM arena"},
      // Rounding the cursor up would pass 2^32: no fit instead of a wrap to a small address.
      {"low, alignment rounding past the top",
       {{0xFFFFF000, 0xFFFFFFF1}},
       0x10,
       {.base = 0xFFFFF000,
        .limit = 0xFFFFFFFF,
        .alignment = 0x20,
        .placement = MemoryPlacement::Low},
       "SRAM allocation failed: no 16-byte region in SRAM arena"},
      {"low, zero alignment",
       {},
       0x10,
       {.base = 0x0, .limit = 0x100, .alignment = 0, .placement = MemoryPlacement::Low},
       "SRAM allocation failed: invalid SRAM arena allocation"},
      {"high, non-power-of-two alignment",
       {},
       0x10,
       {.base = 0x0, .limit = 0x100, .alignment = 12, .placement = MemoryPlacement::High},
       "SRAM allocation failed: invalid SRAM arena allocation"},
  };
  for (const auto& [name, occupied, size, constraint, message] : cases) {
    SCOPED_TRACE(name);
    auto list = occupied;
    const auto found = allocate_from_occupied(list, size, constraint);
    ASSERT_FALSE(found.has_value()) << quarn_testing::address_map(occupied);
    EXPECT_EQ(found.error().message(), message);
    // A failed call must leave its input exactly as given, with no partial insert.
    EXPECT_EQ(list, occupied);
  }
}

TEST(AllocateFromOccupiedArenas, FirstArenaWithRoomWins) {
  Ranges occupied{{0x1000, 0x2000}};
  const std::vector arenas{MemoryArena::low(0x1000, 0x2000), MemoryArena::low(0x3000, 0x4000),
                           MemoryArena::low(0x5000, 0x6000)};
  // The first arena [0x1000, 0x2000) is already full, so the 0x100-byte request lands at 0x3000,
  // the base of the second arena. Only that one range is added.
  const auto found = allocate_from_occupied_arenas(occupied, 0x100, arenas, 0x20);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, 0x3000u);
  EXPECT_EQ(occupied, (Ranges{{0x1000, 0x2000}, {0x3000, 0x3100}}));
}

TEST(AllocateFromOccupiedArenas, RejectsInvalidRequests) {
  struct Case {
    const char* name;
    std::uint32_t size;
    std::vector<MemoryArena> arenas;
    std::uint32_t alignment;
    std::string message;
  };
  const std::vector valid{MemoryArena::low(0x1000, 0x2000)};
  // Zero size, an empty arena list, alignment 3 and an arena whose base equals its limit are each
  // invalid. Only the 0x2000-byte request, larger than every gap, reports that no arena has room.
  const Case cases[] = {
      {"zero size", 0, valid, 32, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"no arenas", 4, {}, 32, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"alignment 3", 4, valid, 3, "SRAM allocation failed: invalid SRAM arena allocation"},
      {"empty arena",
       4,
       {MemoryArena::low(0x1000, 0x1000)},
       32,
       "SRAM allocation failed: invalid SRAM arena allocation"},
      {"larger than every gap", 0x2000, valid, 32,
       "SRAM allocation failed: no arena can hold a 8192-byte SRAM allocation"},
  };
  for (const auto& [name, size, arenas, alignment, message] : cases) {
    SCOPED_TRACE(name);
    Ranges occupied;
    const auto found = allocate_from_occupied_arenas(occupied, size, arenas, alignment);
    ASSERT_FALSE(found.has_value());
    EXPECT_EQ(memory_message(found.error()), message);
    // A rejected request inserts nothing.
    EXPECT_TRUE(occupied.empty());
  }
}

TEST(FindFreeRegionInArenas, BuildsTheOccupiedMapOfTheTileAndPhases) {
  // A single Low arena. Every query below asks tile 0 for 0x40 bytes live in phases [1, 2).
  const std::vector arena{MemoryArena::low(0x88000, 0xE8000)};
  struct Case {
    const char* name;
    std::vector<Allocation> allocations;
    std::uint32_t alignment;
    std::uint32_t address;
  };
  // Worked numbers: the tile-1 allocation and those live in [0, 1) and [2, 3) do not overlap the
  // half-open [1, 2). 0x60000 + 0x40000 ends at 0xA0000, the first free address. 0x60000 + 0x100
  // ends far below 0x88000. At alignment 0x100, 0x88040 rounds up to 0x88100. The 0x20-byte
  // staging allocation alone pushes the region to 0x88020.
  const Case cases[] = {
      {"other tiles and other phases do not matter",
       {home(1, 0x88000, 0x100, 1, 2), home(0, 0x88000, 0x100, 0, 1),
        home(0, 0x88000, 0x100, 2, 3)},
       32,
       0x88000},
      {"allocations below the arena are clipped away",
       {home(0, 0x60000, 0x40000, 1, 2)},
       32,
       0xA0000},
      {"an allocation wholly below the arena vanishes",
       {home(0, 0x60000, 0x100, 1, 2)},
       32,
       0x88000},
      {"occupied head, fine alignment", {home(0, 0x88000, 0x40, 0, 5)}, 32, 0x88040},
      {"occupied head, coarse alignment", {home(0, 0x88000, 0x40, 0, 5)}, 0x100, 0x88100},
      // Three touching intervals merge into [0x88020, 0x88300); the 0x20 bytes below are too few.
      {"touching intervals merge",
       {home(0, 0x88020, 0xE0, 1, 2), home(0, 0x88100, 0x100, 1, 2), home(0, 0x88200, 0x100, 0, 9)},
       32,
       0x88300},
      {"size 0 and kinds other than Home occupy as well",
       {home(0, 0x88000, 0, 1, 2),
        Allocation{.tensor = TensorId{3},
                   .tile = 0,
                   .address = 0x88000,
                   .size = 0x20,
                   .live_from = 1,
                   .live_until = 2,
                   .kind = {AllocationKind::ExchangeStaging{.phase = 1}}}},
       32,
       0x88020},
  };
  for (const auto& [name, allocations, alignment, address] : cases) {
    SCOPED_TRACE(name);
    // Puts tile 0's memory map into any failure report.
    SCOPED_TRACE(quarn_testing::tile_memory_map(allocations, 0));
    const auto found = find_free_region_in_arenas(allocations, 0, 0x40, 1, 2, arena, alignment);
    ASSERT_TRUE(found.has_value()) << found.error().message();
    EXPECT_EQ(*found, address);
  }
}

TEST(FindFreeRegionInArenas, RequiresAnArenaBeforeAnythingElse) {
  // Size 0 and alignment 3 are invalid as well, yet the missing arena is what gets reported, so
  // that check must come first.
  const auto found = find_free_region_in_arenas({}, 0, 0, 0, 1, {}, 3);
  ASSERT_FALSE(found.has_value());
  EXPECT_EQ(found.error().message(), "SRAM allocation failed: allocation requires an SRAM arena");
}

// Bytes of [WINDOW_START, WINDOW_END) taken on `tile` by allocations live in [from, until).
std::array<bool, WINDOW_END - WINDOW_START> occupied_bytes(
    const std::vector<Allocation>& allocations, std::uint16_t tile, std::uint64_t from,
    std::uint64_t until) {
  std::array<bool, WINDOW_END - WINDOW_START> taken{};
  for (const auto& allocation : allocations) {
    // Phase ranges are half-open: an allocation clashes with [from, until) unless one range ends
    // at or before the other starts.
    if (allocation.tile != tile || from >= allocation.live_until || allocation.live_from >= until) {
      continue;
    }
    for (std::uint32_t byte = allocation.address; byte < allocation.address + allocation.size;
         ++byte) {
      // Bytes outside the window are dropped, so an allocation reaching past it still marks the
      // part that lies inside.
      if (byte >= WINDOW_START && byte < WINDOW_END) taken[byte - WINDOW_START] = true;
    }
  }
  return taken;
}

TEST(FindFreeRegionInArenas, IsFirstFitOverTheByteMap) {
  Random random;
  int placed = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::vector<Allocation> allocations(random.below(12));
    for (auto& allocation : allocations) allocation = random_allocation(random, 2);
    SCOPED_TRACE(quarn_testing::tile_memory_map(allocations, 0));
    // until is 1 to 3 phases past from, so the query window is never empty.
    const std::uint64_t from = random.below(PHASES);
    const std::uint64_t until = from + 1 + random.below(3);
    const std::uint32_t base = random.between(WINDOW_START, WINDOW_END - 1);
    // The lower bound base + 1 keeps limit above base, so the arena always has at least one byte.
    const std::uint32_t limit = random.between(base + 1, WINDOW_END + 1);
    const auto placement = random.below(2) == 0 ? quarn_compiler::MemoryPlacement::Low
                                                : quarn_compiler::MemoryPlacement::High;
    const std::uint32_t alignment = random.power_of_two(5);
    const std::uint32_t size = random.between(1, 0x40);

    // The reference looks only at tile 0, the same tile passed to the function under test.
    const auto taken = occupied_bytes(allocations, 0, from, until);
    const auto free_at = [&](std::uint32_t address) {
      // The limit check comes first, so a region that crosses limit is rejected before any of its
      // bytes are read.
      if (address + size > limit) return false;
      for (std::uint32_t byte = address; byte < address + size; ++byte) {
        if (taken[byte - WINDOW_START]) return false;
      }
      return true;
    };
    std::optional<std::uint32_t> expected;
    // The candidates are base rounded up to the alignment, then each further multiple below limit.
    // For example, base 0x21 at alignment 0x10 gives (0x21 + 0xF) / 0x10 × 0x10 = 0x30.
    for (std::uint32_t address = (base + alignment - 1) / alignment * alignment; address < limit;
         address += alignment) {
      if (!free_at(address)) continue;
      expected = address;  // lowest for Low; keep scanning for the highest for High
      if (placement == quarn_compiler::MemoryPlacement::Low) break;
    }

    const std::array arena{
        quarn_compiler::MemoryArena{.base = base, .limit = limit, .placement = placement}};
    const auto found = quarn_compiler::find_free_region_in_arenas(allocations, 0, size, from, until,
                                                                  arena, alignment);
    // Presence is compared first, so a missing result is never dereferenced.
    ASSERT_EQ(found.has_value(), expected.has_value());
    if (expected) {
      EXPECT_EQ(*found, *expected);
      ++placed;
    }
  }
  // Both outcomes are well represented.
  EXPECT_GT(placed, 200);
  EXPECT_LT(placed, 1800);
}

}  // namespace
}  // namespace quarn_compiler
