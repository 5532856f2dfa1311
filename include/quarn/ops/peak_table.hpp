#pragma once

// The short table `quarn memory-profile` prints: per tile, the most bytes in use in any phase,
// the first phase reaching it, and those bytes by category, as the memory profile's peak
// analysis counts them.

#include <cstddef>
#include <span>
#include <string>

#include "quarn/package.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"

namespace quarn_ops {

// The `top` tiles of `profile` with the highest peaks (ties in tile order), one line each under a
// header. `peaks` holds the peak of each tile of `profile`, in its order.
[[nodiscard]] std::string peak_table(const quarn_package::memory_profile::MemoryProfile& profile,
                                     std::span<const quarn_runtime::MemoryPeak> peaks,
                                     std::size_t top);

}  // namespace quarn_ops
