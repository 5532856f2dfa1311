/*
 * Packs the profile records of tiles back to back in a file, placing each new tile right after the
 * bytes recorded by the tile before it.
 */
#include "quarn/workloads/profile_layout.hpp"

#include <utility>

namespace quarn_workloads {

std::uint64_t recorded_bytes(const quarn_runtime::ProfileTileLayout& tile) {
  const std::uint64_t steps = tile.steps.size();
  // With boundary samples, each of the steps + 1 boundaries takes 4 bytes; without them, each step
  // takes 8. For example, 3 steps give 16 or 24 bytes, and 0 steps with boundaries still give 4.
  return tile.boundary_samples ? 4 * (steps + 1) : 8 * steps;
}

void append_packed_tile(quarn_runtime::ProfileLayout& layout, std::uint32_t physical_tile,
                        std::vector<quarn_package::ProfileStep> steps, bool boundary_samples) {
  // The offsets are correct only if every earlier tile was appended here in order, because only
  // the last tile's offset and size are read.
  const std::uint64_t offset =
      layout.tiles.empty() ? 0
                           : layout.tiles.back().file_offset + recorded_bytes(layout.tiles.back());
  layout.tiles.push_back({.physical_tile = physical_tile,
                          .file_offset = offset,
                          .steps = std::move(steps),
                          .boundary_samples = boundary_samples});
}

}  // namespace quarn_workloads
