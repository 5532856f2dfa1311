/*
 * Finds, for each tile, the earliest phase at which the union of its live memory regions covers
 * the most bytes, then splits those bytes by region category. largest_union sweeps phases in start
 * order and keeps a segment tree over the distinct region boundaries up to date, adding and
 * removing whole regions. memory_peak then charges each covered byte at the peak to exactly one
 * region. memory_peaks runs this per tile on several threads.
 */
#include "quarn/runtime/profile/memory_peak.hpp"

#include <algorithm>
#include <ostream>
#include <vector>

#include "common/debug_list.hpp"
#include "common/parallel_for_tiles.hpp"

namespace quarn_runtime {

namespace {

using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// How many bytes of [bounds.front(), bounds.back()) at least one added range covers. Ranges are
// added and removed as whole elementary intervals between consecutive `bounds`.
class CoverTree {
 public:
  // Node 1 is the root and node i has children 2i and 2i + 1. Four slots per bound are enough for
  // that numbering.
  explicit CoverTree(std::vector<std::uint64_t> bounds)
      : bounds_(std::move(bounds)), count_(4 * bounds_.size()), covered_(4 * bounds_.size()) {}

  // With fewer than two bounds there is no interval to cover. `start` and `end` must themselves be
  // bounds, because index only finds their lower_bound position.
  void add(std::uint64_t start, std::uint64_t end, int delta) {
    if (bounds_.size() < 2) return;
    const auto first = index(start);
    const auto last = index(end);
    update(1, 0, bounds_.size() - 1, first, last, delta);
  }

  // The root's `covered_` is the answer for the whole range.
  [[nodiscard]] std::uint64_t covered() const { return covered_.empty() ? 0 : covered_[1]; }

 private:
  [[nodiscard]] std::size_t index(std::uint64_t bound) const {
    return static_cast<std::size_t>(std::ranges::lower_bound(bounds_, bound) - bounds_.begin());
  }

  // Node `node` spans the bounds [low, high]; the update covers [first, last).
  void update(std::size_t node, std::size_t low, std::size_t high, std::size_t first,
              std::size_t last, int delta) {
    // Children share their middle bound, so leaves are single elementary intervals [bounds[i],
    // bounds[i + 1]].
    if (last <= low || high <= first) return;
    if (first <= low && high <= last) {
      count_[node] += delta;
    } else {
      const std::size_t middle = (low + high) / 2;
      update(2 * node, low, middle, first, last, delta);
      update(2 * node + 1, middle, high, first, last, delta);
    }
    // A node covered outright counts its full width. An uncovered leaf counts nothing. Any other
    // node sums its children. Example: bounds {0, 4, 10}, then add(0, 4) and add(4, 10): node 2
    // covers 4, node 3 covers 6, and the root covers 10.
    if (count_[node] > 0) {
      covered_[node] = bounds_[high] - bounds_[low];
    } else if (high - low == 1) {
      covered_[node] = 0;
    } else {
      covered_[node] = covered_[2 * node] + covered_[2 * node + 1];
    }
  }

  std::vector<std::uint64_t> bounds_;
  std::vector<int> count_;
  std::vector<std::uint64_t> covered_;
};

// Zero-size regions and regions with an empty lifetime never take part in a peak.
bool occupies_memory(const MemoryRegion& region) {
  return region.size != 0 && region.live_from < region.live_until;
}

// The end is computed in 64 bits.
std::uint64_t region_end(const MemoryRegion& region) {
  return std::uint64_t{region.address} + region.size;
}

// The first phase at which the union of the live regions is largest, and its size.
std::pair<std::uint64_t, std::uint64_t> largest_union(
    const std::vector<const MemoryRegion*>& live) {
  // Every region's start and end become bounds, sorted and deduplicated, so every add call lands
  // on exact bounds.
  std::vector<std::uint64_t> bounds;
  bounds.reserve(2 * live.size());
  for (const MemoryRegion* region : live) {
    bounds.push_back(region->address);
    bounds.push_back(region_end(*region));
  }
  std::ranges::sort(bounds);
  bounds.erase(std::ranges::unique(bounds).begin(), bounds.end());
  CoverTree tree(std::move(bounds));

  // Lifetimes are [live_from, live_until), so regions ending at or before `phase` are removed
  // before the ones starting there are added. A region live [0, 3) is gone when one live [3, 5)
  // arrives.
  std::vector<const MemoryRegion*> by_start = live;
  std::vector<const MemoryRegion*> by_end = live;
  std::ranges::sort(by_start, {}, &MemoryRegion::live_from);
  std::ranges::sort(by_end, {}, &MemoryRegion::live_until);
  std::uint64_t best_phase = 0;
  std::uint64_t best_bytes = 0;
  std::size_t ended = 0;
  // The union only grows where a region starts, so the first peak is at some region's start.
  for (std::size_t started = 0; started < by_start.size();) {
    const std::uint64_t phase = by_start[started]->live_from;
    for (; ended < by_end.size() && by_end[ended]->live_until <= phase; ++ended) {
      tree.add(by_end[ended]->address, region_end(*by_end[ended]), -1);
    }
    for (; started < by_start.size() && by_start[started]->live_from == phase; ++started) {
      tree.add(by_start[started]->address, region_end(*by_start[started]), 1);
    }
    // The strict comparison keeps the earliest phase when two phases tie. An empty `live` skips
    // the loop and gives {0, 0}.
    if (tree.covered() > best_bytes) {
      best_bytes = tree.covered();
      best_phase = phase;
    }
  }
  return {best_phase, best_bytes};
}

}  // namespace

MemoryPeak memory_peak(const TileMemory& tile) {
  std::vector<const MemoryRegion*> live;
  for (const auto& region : tile.regions) {
    if (occupies_memory(region)) live.push_back(&region);
  }
  const auto [phase, bytes] = largest_union(live);
  // With no covered bytes the result is a default MemoryPeak.
  if (bytes == 0) return {};

  // At the peak phase, each byte counts for the live region starting lowest that covers it.
  MemoryPeak peak{.bytes = bytes, .phase = phase};
  // Only regions with live_from <= phase < live_until stay.
  std::erase_if(live, [&](const MemoryRegion* region) {
    return region->live_from > phase || phase >= region->live_until;
  });
  // The stable sort keeps regions at the same address in their original tile order, so the first
  // of them wins.
  std::ranges::stable_sort(live, {}, &MemoryRegion::address);
  // `covered` is the highest end charged so far. Clipping each start to it counts overlapping
  // bytes once. Example: A [0, 8) and B [4, 12) charge 8 and 4 bytes, which matches the union of
  // 12.
  std::uint64_t covered = 0;
  for (const MemoryRegion* region : live) {
    const std::uint64_t start = std::max<std::uint64_t>(region->address, covered);
    const std::uint64_t end = region_end(*region);
    // A region lying inside ones already charged adds nothing and leaves `covered` unchanged.
    if (end <= start) continue;
    peak.by_category[region->category] += end - start;
    covered = end;
  }
  return peak;
}

std::vector<MemoryPeak> memory_peaks(const quarn_package::memory_profile::MemoryProfile& profile,
                                     unsigned threads) {
  // The vector is sized up front so that each tile's task writes only its own slot.
  std::vector<MemoryPeak> peaks(profile.tiles.size());
  quarn::detail::parallel_for_tiles(profile.tiles.size(), threads, [&](std::size_t tile) {
    peaks[tile] = memory_peak(profile.tiles[tile]);
  });
  return peaks;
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

}  // namespace quarn_runtime
