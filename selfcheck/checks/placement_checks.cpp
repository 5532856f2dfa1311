// Checks of the `placement` section: address-space reservations.

#include <array>
#include <vector>

#include "checks.hpp"
#include "quarn/runtime/placement/address_space.hpp"

namespace quarn_selfcheck::placement::tests {

using quarn::AddressRange;
using quarn_runtime::placement::AddressSpace;

QUARN_SELFCHECK_DEFINE(reservations_are_clipped_merged_and_granularity_aligned) {
  AddressSpace space(AddressRange{0x1000, 0x2000});
  space.reserve_all(std::array<AddressRange, 4>{{
      {0x800, 0x1101},
      {0x11f0, 0x1300},
      {0x1200, 0x1401},
      {0x1f80, 0x2800},
  }});
  // Clipped to 0x1000..0x2000 and rounded outward to 0x100, the reservations become
  // 0x1000..0x1200, 0x1100..0x1300, 0x1200..0x1500 and 0x1f00..0x2000. These merge and leave only
  // 0x1500..0x1f00 free.
  expect_eq(space.free_regions(0x100), std::vector<AddressRange>{{0x1500, 0x1f00}});
}

}  // namespace quarn_selfcheck::placement::tests
