// Free gaps agree with the granule bitmap that the benchmark runs beside them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "quarn/runtime/placement/address_space.hpp"
#include "reference/address_space_reference.hpp"

namespace {

using quarn_runtime::placement::AddressSpace;

TEST(AddressSpaceBitmap, RandomReservationsGiveTheBitmapGaps) {
  std::mt19937 random(9);
  const auto below = [&](std::uint32_t bound) {
    return static_cast<std::uint32_t>(random() % bound);
  };
  for (int round = 0; round < 260; ++round) {
    SCOPED_TRACE(round);
    // Windows with unaligned ends; reservations that overlap, touch and reach outside. From round
    // 200 on, thousands of them, in half of those rounds some anywhere in the address space up to
    // its top: long lists are ordered by a radix sort, or by one furthest end per start where
    // starts take fewer values than there are reservations.
    const std::uint32_t start = 0x1000 + below(0x300);
    AddressSpace space({start, start + below(0x3000)});
    const bool many = round >= 200;
    const bool far = round >= 230;
    const auto count = many ? 300 + below(3000) : below(40);
    for (std::uint32_t i = 0; i < count; ++i) {
      if (far && i % 5 == 0) {
        const std::uint32_t at = static_cast<std::uint32_t>(random());
        space.reserve({at, at + std::min(below(0x200), 0xFFFF'FFFFU - at)});
        continue;
      }
      const std::uint32_t at = 0xF00 + below(0x3800);
      space.reserve({at, at + below(0x200)});
    }
    for (const std::uint32_t granularity : {1U, 0x20U, 0x100U}) {
      EXPECT_EQ(space.free_regions(granularity), quarn_reference::free_regions(space, granularity))
          << "granularity " << granularity;
    }
  }
}

// Long lists with few distinct starts keep one furthest end per start: the longest reservation
// of a start must win wherever it comes in the list.
TEST(AddressSpaceBitmap, RepeatedStartsKeepTheFurthestEnd) {
  for (const std::size_t longest_at : {0U, 150U, 299U}) {
    SCOPED_TRACE(longest_at);
    AddressSpace space({0x1000, 0x3000});
    for (std::size_t i = 0; i < 300; ++i) {
      const std::uint32_t start = 0x1000 + static_cast<std::uint32_t>(i % 3) * 0x800;
      space.reserve({start, start + (i == longest_at ? 0x700U : 0x10U)});
    }
    for (const std::uint32_t granularity : {1U, 0x10U}) {
      EXPECT_EQ(space.free_regions(granularity), quarn_reference::free_regions(space, granularity))
          << "granularity " << granularity;
    }
  }
}

}  // namespace
