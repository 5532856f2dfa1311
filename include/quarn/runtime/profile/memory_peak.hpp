#pragma once

// The most memory a tile has in use in any one phase, and what it is used for then: the peak
// analysis of the allocator's memory profile that every table and picture of it reads.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

struct MemoryPeak {
  // The most bytes in use in one phase: the union of the address ranges of the regions live in
  // that phase, so an alias inside its home, or a transfer's staging buffer repeating a staging
  // allocation, counts once.
  std::uint64_t bytes{};
  // The first phase at which `bytes` are in use; 0 for a tile that holds nothing.
  std::uint64_t phase{};
  // `bytes` by category, each byte counted for the live region starting lowest that covers it.
  std::map<std::string, std::uint64_t> by_category;

  friend bool operator==(const MemoryPeak&, const MemoryPeak&) = default;
};

std::ostream& operator<<(std::ostream& out, const MemoryPeak& peak);

// A region is live in phases [live_from, live_until); a `live_until` of the largest machine word
// means to the end of the program. Costs O(n log n) for n regions: one sweep over the phases in
// which regions start, keeping the union of the live ranges in a segment tree.
[[nodiscard]] MemoryPeak memory_peak(const quarn_package::memory_profile::TileMemory& tile);

// `memory_peak` of every tile of `profile`, in its order, worked out on up to `threads` threads.
[[nodiscard]] std::vector<MemoryPeak> memory_peaks(
    const quarn_package::memory_profile::MemoryProfile& profile,
    unsigned threads = hardware_threads());

}  // namespace quarn_runtime
