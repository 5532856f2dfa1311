#pragma once

// The short table `quarn memory-profile` prints: per tile, the most bytes in use in any phase,
// the first phase reaching it, and those bytes by category, as `quarn_io::memory_peak` counts
// them (the union of the regions live in the phase, each byte for the region starting lowest).

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "quarn/package.hpp"

namespace quarn_cli {

struct TilePeak {
  std::uint16_t logical_tile{};
  std::uint16_t physical_tile{};
  std::uint64_t bytes{};
  std::uint64_t phase{};
  std::map<std::string, std::uint64_t> by_category;

  friend bool operator==(const TilePeak&, const TilePeak&) = default;
};

// One entry per tile of `profile`, in its order; a tile without regions peaks at 0 in phase 0.
[[nodiscard]] std::vector<TilePeak> tile_peaks(
    const quarn_package::memory_profile::MemoryProfile& profile);

// The `top` tiles with the highest peaks (ties by tile), one line each under a header.
[[nodiscard]] std::string peak_table(std::vector<TilePeak> peaks, std::size_t top,
                                     std::size_t tile_count);

}  // namespace quarn_cli
