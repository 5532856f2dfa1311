#pragma once

// The most memory a tile has in use in any one phase, and what it is used for then.

#include <cstdint>
#include <iosfwd>

#include "quarn/package.hpp"

namespace quarn_io {

struct MemoryPeak {
  // The largest sum of region sizes live in one phase. An alias ("home_alias") occupies its
  // source's bytes and is not counted again.
  std::uint64_t bytes{};
  // The first phase at which `bytes` are in use; 0 for a tile that holds nothing.
  std::uint64_t phase{};
  // `bytes` split by category: "home", "exchange_staging" and any other category.
  std::uint64_t home_bytes{};
  std::uint64_t exchange_staging_bytes{};
  std::uint64_t other_bytes{};

  friend bool operator==(const MemoryPeak&, const MemoryPeak&) = default;
};

std::ostream& operator<<(std::ostream& out, const MemoryPeak& peak);

// A region is live in phases [live_from, live_until); a `live_until` of the largest machine word
// means to the end of the program. Costs O(n log n) in the tile's regions.
[[nodiscard]] MemoryPeak memory_peak(const quarn_package::memory_profile::TileMemory& tile);

}  // namespace quarn_io
