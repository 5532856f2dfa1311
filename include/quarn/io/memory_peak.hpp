#pragma once

// The most memory a tile has in use in any one phase, and what it is used for then.

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

#include "quarn/package.hpp"

namespace quarn_io {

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
// means to the end of the program. Costs O(p x n) for n regions starting in p distinct phases.
[[nodiscard]] MemoryPeak memory_peak(const quarn_package::memory_profile::TileMemory& tile);

}  // namespace quarn_io
