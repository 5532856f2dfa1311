// Free gaps agree with the granule bitmap that the benchmark runs beside them.

#include <gtest/gtest.h>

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
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    // Windows with unaligned ends; reservations that overlap, touch and reach outside.
    const std::uint32_t start = 0x1000 + below(0x300);
    AddressSpace space({start, start + below(0x3000)});
    const auto count = below(40);
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = 0xF00 + below(0x3800);
      space.reserve({at, at + below(0x200)});
    }
    for (const std::uint32_t granularity : {1U, 0x20U, 0x100U}) {
      EXPECT_EQ(space.free_regions(granularity), quarn_reference::free_regions(space, granularity))
          << "granularity " << granularity;
    }
  }
}

}  // namespace
