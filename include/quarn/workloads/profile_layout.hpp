#pragma once

// Profile layouts whose tiles' cycle words lie one after another in the host result buffer, in
// layout order, as the example and the profile workloads write them.

#include <cstdint>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_workloads {

// The bytes of `tile`'s cycle words: 4 per step and one more word with boundary samples, 8 per
// step without.
[[nodiscard]] std::uint64_t recorded_bytes(const quarn_runtime::ProfileTileLayout& tile);

// Appends a tile to `layout` whose words start where the last tile's end (at 0 for the first).
void append_packed_tile(quarn_runtime::ProfileLayout& layout, std::uint32_t physical_tile,
                        std::vector<quarn_package::ProfileStep> steps, bool boundary_samples);

}  // namespace quarn_workloads
