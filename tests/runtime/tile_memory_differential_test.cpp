// The arena search, the free gaps of an address space and the overlap verdict of validation,
// compared on random inputs with a brute-force byte map of one small tile window.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <random>
#include <vector>

#include "quarn/compiler/arena.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/runtime/placement/address_space.hpp"

namespace {

using quarn::AddressRange;
using quarn_compiler::Allocation;
using quarn_compiler::AllocationKind;

// The byte maps cover the 0x100 bytes of [WINDOW_START, WINDOW_END), and every brute-force index
// is byte - WINDOW_START.
constexpr std::uint32_t WINDOW_START = 0x1000;
constexpr std::uint32_t WINDOW_END = 0x1100;
// Addresses are drawn a little beyond the window on both sides so that clipping is exercised.
constexpr std::uint32_t DRAW_START = 0xF80;
constexpr std::uint32_t DRAW_END = 0x1180;
// Allocations start in phases 0 to 5.
constexpr std::uint64_t PHASES = 6;

// Uses a fixed-seed std::mt19937, so every run draws the same rounds and a failing round number
// reproduces.
class Random {
 public:
  // Uniform in [0, bound). bound must be at least 1, since bound - 1 would otherwise wrap.
  std::uint32_t below(std::uint32_t bound) {
    return std::uniform_int_distribution<std::uint32_t>(0, bound - 1)(engine_);
  }
  std::uint32_t between(std::uint32_t low, std::uint32_t high) { return low + below(high - low); }
  // Returns 1 << k for k uniform in [0, max_shift]; for example, power_of_two(5) gives 1, 2, 4, 8,
  // 16 or 32.
  std::uint32_t power_of_two(std::uint32_t max_shift) { return 1u << below(max_shift + 1); }

 private:
  std::mt19937 engine_{20260212};
};

// live_until is LIVE_TO_END one time in eight and otherwise from plus 0 to 2, so a lifetime can be
// empty. One allocation in three is exchange staging for its first phase. The size stays below
// DRAW_END - address, so each allocation ends before DRAW_END.
Allocation random_allocation(Random& random, std::uint16_t tiles) {
  const std::uint32_t address = random.between(DRAW_START, DRAW_END);
  const std::uint64_t from = random.below(PHASES);
  const std::uint64_t until =
      random.below(8) == 0 ? quarn_compiler::LIVE_TO_END : from + random.between(0, 3);
  AllocationKind kind{AllocationKind::Home{}};
  if (random.below(3) == 0) kind = {AllocationKind::ExchangeStaging{.phase = from}};
  return Allocation{.tensor = quarn_compiler::TensorId{random.below(10)},
                    .tile = static_cast<std::uint16_t>(random.below(tiles)),
                    .address = address,
                    .size = random.below(std::min(0x60u, DRAW_END - address)),
                    .live_from = from,
                    .live_until = until,
                    .kind = kind};
}

// Bytes of [WINDOW_START, WINDOW_END) taken on `tile` by allocations live in [from, until).
std::array<bool, WINDOW_END - WINDOW_START> occupied_bytes(
    const std::vector<Allocation>& allocations, std::uint16_t tile, std::uint64_t from,
    std::uint64_t until) {
  // An allocation counts when its tile matches and its half-open lifetime meets [from, until). Its
  // bytes outside the window are dropped.
  std::array<bool, WINDOW_END - WINDOW_START> taken{};
  for (const auto& allocation : allocations) {
    if (allocation.tile != tile || from >= allocation.live_until || allocation.live_from >= until) {
      continue;
    }
    for (std::uint32_t byte = allocation.address; byte < allocation.address + allocation.size;
         ++byte) {
      if (byte >= WINDOW_START && byte < WINDOW_END) taken[byte - WINDOW_START] = true;
    }
  }
  return taken;
}

// The expected address comes from scanning aligned candidates over tile 0's byte map: the lowest
// free one for Low and the highest for High.
TEST(TileMemoryDifferential, ArenaSearchIsFirstFitOverTheByteMap) {
  Random random;
  int placed = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::vector<Allocation> allocations(random.below(12));
    for (auto& allocation : allocations) allocation = random_allocation(random, 2);
    const std::uint64_t from = random.below(PHASES);
    const std::uint64_t until = from + 1 + random.below(3);
    // base lies in [0x1000, 0x10FF) and limit in (base, 0x1100], so the arena is nonempty and
    // inside the map.
    const std::uint32_t base = random.between(WINDOW_START, WINDOW_END - 1);
    const std::uint32_t limit = random.between(base + 1, WINDOW_END + 1);
    const auto placement = random.below(2) == 0 ? quarn_compiler::MemoryPlacement::Low
                                                : quarn_compiler::MemoryPlacement::High;
    const std::uint32_t alignment = random.power_of_two(5);
    const std::uint32_t size = random.between(1, 0x40);

    // Only tile 0 is mapped, so allocations drawn on tile 1 must not affect the search.
    const auto taken = occupied_bytes(allocations, 0, from, until);
    const auto free_at = [&](std::uint32_t address) {
      // Checking the limit first means every indexed byte lies in [base, limit), inside the map.
      if (address + size > limit) return false;
      for (std::uint32_t byte = address; byte < address + size; ++byte) {
        if (taken[byte - WINDOW_START]) return false;
      }
      return true;
    };
    std::optional<std::uint32_t> expected;
    // The first candidate is base rounded up to the alignment; base 0x1003 with alignment 8 starts
    // at 0x1008.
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

TEST(TileMemoryDifferential, FreeGapsAreTheUnreservedRunsOfTheByteMap) {
  Random random;
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    // Granularity is 1 to 16. The window starts in [0x1000, 0x1020) and ends in [0x10E0, 0x1100].
    const std::uint32_t granularity = random.power_of_two(4);
    const AddressRange window{random.between(WINDOW_START, WINDOW_START + 0x20),
                              random.between(WINDOW_END - 0x20, WINDOW_END + 1)};
    quarn_runtime::placement::AddressSpace space(window);
    std::array<bool, WINDOW_END - WINDOW_START> taken{};
    // Bytes before the window start, rounded up to the granularity, cannot be free: a start of
    // 0x1003 with granularity 4 frees nothing before 0x1004.
    const std::uint32_t first_free = (window.start + granularity - 1) & ~(granularity - 1);
    for (std::uint32_t byte = WINDOW_START; byte < first_free; ++byte)
      taken[byte - WINDOW_START] = true;
    for (std::uint32_t count = random.below(8); count > 0; --count) {
      const AddressRange reserved{random.between(DRAW_START, DRAW_END),
                                  random.between(DRAW_START, DRAW_END)};
      space.reserve(reserved);
      if (reserved.empty()) continue;  // empty and inverted ranges reserve nothing
      // A reservation is widened outward to the granularity; for example, [0x1005, 0x1009) with
      // granularity 8 takes [0x1000, 0x1010).
      const std::uint32_t start = reserved.start & ~(granularity - 1);
      const std::uint32_t end = (reserved.end + granularity - 1) & ~(granularity - 1);
      for (std::uint32_t byte = std::max(start, WINDOW_START); byte < std::min(end, WINDOW_END);
           ++byte) {
        taken[byte - WINDOW_START] = true;
      }
    }
    std::vector<AddressRange> expected;
    // Free bytes merge into runs up to window.end itself, which is not rounded to the granularity.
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

TEST(TileMemoryDifferential, ValidationFindsAnOverlapExactlyWhenTheByteMapHasOne) {
  Random random;
  int overlapping = 0;
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    quarn_compiler::Schedule schedule;
    schedule.tile_count = 2;
    schedule.allocations.resize(random.below(8));
    for (auto& allocation : schedule.allocations) {
      allocation = random_allocation(random, 2);
      // Keep every byte inside the map. Phases up to PHASES + 3 cover every start and end.
      allocation.address = std::clamp(allocation.address, WINDOW_START, WINDOW_END);
      allocation.size = std::min(allocation.size, WINDOW_END - allocation.address);
    }
    bool overlap = false;
    // An overlap is any byte used by two allocations of one tile that are live in the same phase;
    // scanning stops at the first one found.
    for (std::uint16_t tile = 0; tile < 2 && !overlap; ++tile) {
      for (std::uint64_t phase = 0; phase < PHASES + 3 && !overlap; ++phase) {
        std::array<int, WINDOW_END - WINDOW_START> users{};
        for (const auto& allocation : schedule.allocations) {
          if (allocation.tile != tile || !allocation.is_live_in(phase)) continue;
          for (std::uint32_t byte = allocation.address; byte < allocation.address + allocation.size;
               ++byte) {
            overlap = overlap || ++users[byte - WINDOW_START] > 1;
          }
        }
      }
    }
    overlapping += overlap ? 1 : 0;
    // validate_allocations must fail exactly when the byte map found an overlap, and its error
    // must start with the live-tensor message.
    const auto valid = schedule.validate_allocations();
    ASSERT_EQ(valid.has_value(), !overlap) << (valid ? "" : valid.error().message());
    if (!valid) {
      EXPECT_TRUE(valid.error().message().starts_with("SRAM allocation failed: live tensors"));
    }
  }
  // Both verdicts are well represented.
  EXPECT_GT(overlapping, 200);
  EXPECT_LT(overlapping, 1800);
}

}  // namespace
