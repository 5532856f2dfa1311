#pragma once

// A tile's memory peak by its definition: at every phase where a region starts, the union of the
// address ranges of the regions live there, each byte counted for the live region starting
// lowest. Costs O(p x n) for n regions starting in p distinct phases.

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "quarn/runtime/profile/memory_peak.hpp"

namespace quarn_reference {

inline quarn_runtime::MemoryPeak memory_peak(
    const quarn_package::memory_profile::TileMemory& tile) {
  using quarn_package::memory_profile::MemoryRegion;
  std::vector<const MemoryRegion*> by_address;
  std::set<std::uint64_t> starts;
  for (const auto& region : tile.regions) {
    by_address.push_back(&region);
    starts.insert(region.live_from);
  }
  std::ranges::stable_sort(by_address, {}, &MemoryRegion::address);
  quarn_runtime::MemoryPeak peak;
  for (const std::uint64_t phase : starts) {
    quarn_runtime::MemoryPeak here{.phase = phase};
    std::uint64_t covered = 0;
    for (const MemoryRegion* region : by_address) {
      if (region->live_from > phase || phase >= region->live_until) continue;
      const std::uint64_t start = std::max<std::uint64_t>(region->address, covered);
      const std::uint64_t end = std::uint64_t{region->address} + region->size;
      if (end <= start) continue;
      here.by_category[region->category] += end - start;
      here.bytes += end - start;
      covered = end;
    }
    if (here.bytes > peak.bytes) peak = std::move(here);
  }
  return peak;
}

}  // namespace quarn_reference
