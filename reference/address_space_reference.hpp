#pragma once

// Free gaps of an address space read off a bitmap: one bit per granule of the window, set for
// every granule a widened reservation covers, then the runs of clear bits in ascending order.
// Costs the window's size in granules plus the granules every reservation covers.

#include <algorithm>
#include <cstdint>
#include <vector>

#include "quarn/range.hpp"
#include "quarn/runtime/placement/address_space.hpp"

namespace quarn_reference {

inline std::vector<quarn::AddressRange> free_regions(
    const quarn_runtime::placement::AddressSpace& space, std::uint32_t granularity) {
  using quarn_runtime::placement::align_up;
  const auto bounds = space.bounds();
  // Granule k is [first + k * granularity, first + (k + 1) * granularity), cut at the window's
  // end; 64-bit positions so that nothing wraps near the top of the address space.
  const std::uint64_t first = align_up(bounds.start, granularity);
  const std::uint64_t end = bounds.end;
  if (first >= end) return {};
  const std::uint64_t granules = (end - first + granularity - 1) / granularity;
  std::vector<bool> reserved(granules, false);
  for (const auto& range : space.reserved()) {
    const std::uint64_t low = range.start / granularity * granularity;
    const std::uint64_t high = align_up(range.end, granularity);
    for (std::uint64_t at = std::max(low, first); at < std::min(high, end); at += granularity) {
      reserved[(at - first) / granularity] = true;
    }
  }
  std::vector<quarn::AddressRange> gaps;
  for (std::uint64_t k = 0; k < granules;) {
    if (reserved[k]) {
      ++k;
      continue;
    }
    const std::uint64_t run = k;
    while (k < granules && !reserved[k]) ++k;
    gaps.push_back({static_cast<std::uint32_t>(first + run * granularity),
                    static_cast<std::uint32_t>(std::min(first + k * granularity, end))});
  }
  return gaps;
}

}  // namespace quarn_reference
