/*
 * Finds the phase at which a tile's regions cover the most distinct bytes, splitting those bytes
 * by category, and prints a MemoryPeak for debugging.
 */
#include "quarn/io/memory_peak.hpp"

#include <algorithm>
#include <ostream>
#include <set>
#include <vector>

#include "common/debug_list.hpp"

namespace quarn_io {

using quarn_package::memory_profile::MemoryRegion;

MemoryPeak memory_peak(const quarn_package::memory_profile::TileMemory& tile) {
  std::vector<const MemoryRegion*> by_address;
  std::set<std::uint64_t> starts;
  for (const auto& region : tile.regions) {
    by_address.push_back(&region);
    starts.insert(region.live_from);
  }
  // Sorting by address lets covered, the highest end seen so far, count overlapping bytes only
  // once: [0, 100) and [50, 150) add 100 and then 50. Overlapped bytes count toward the earlier
  // region's category.
  std::ranges::stable_sort(by_address, {}, &MemoryRegion::address);

  // The union only grows where a region starts, so the first peak is at some region's start.
  MemoryPeak peak;
  for (const std::uint64_t phase : starts) {
    MemoryPeak here{.phase = phase};
    std::uint64_t covered = 0;
    for (const MemoryRegion* region : by_address) {
      // Lifetimes are half-open, so a region is not live at its live_until phase.
      if (region->live_from > phase || phase >= region->live_until) continue;
      const std::uint64_t start = std::max<std::uint64_t>(region->address, covered);
      const std::uint64_t end = std::uint64_t{region->address} + region->size;
      if (end <= start) continue;
      here.by_category[region->category] += end - start;
      here.bytes += end - start;
      covered = end;
    }
    // A strict comparison keeps the earliest phase on a tie; a tile with nothing in use returns
    // the default peak.
    if (here.bytes > peak.bytes) peak = std::move(here);
  }
  return peak;
}

std::ostream& operator<<(std::ostream& out, const MemoryPeak& peak) {
  out << "MemoryPeak { bytes: " << peak.bytes << ", phase: " << peak.phase << ", by_category: {";
  bool first = true;
  for (const auto& [category, bytes] : peak.by_category) {
    out << (first ? "" : ", ");
    quarn::detail::write_quoted(out, category) << ": " << bytes;
    first = false;
  }
  return out << "} }";
}

}  // namespace quarn_io
