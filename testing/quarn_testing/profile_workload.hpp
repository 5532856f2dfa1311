#pragma once

// The full-chip profile layout that the decoding and export benchmarks read: `tiles` tiles of the
// vx40 device with `steps` active exchange steps each, three steps a phase, boundary samples on
// every other tile, and each tile's words right after the previous tile's.

#include <cstdint>
#include <vector>

#include "quarn/exchange.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/workloads/profile_layout.hpp"

namespace quarn_testing {

inline quarn_runtime::ProfileLayout recorded_profile_layout(std::uint16_t tiles,
                                                            std::uint32_t steps,
                                                            std::uint64_t output_offset) {
  std::vector<quarn_package::ProfileStep> tile_steps;
  tile_steps.reserve(steps);
  for (std::uint32_t i = 0; i < steps; ++i) {
    tile_steps.push_back({.local_index = i,
                          .phase = i / 3,
                          .operation = "exchange",
                          .kind = quarn_package::ProfileStepKind::Exchange,
                          .metadata = {{"active", "true"}}});
  }
  quarn_runtime::ProfileLayout layout{.output_offset = output_offset};
  layout.tiles.reserve(tiles);
  for (std::uint16_t t = 0; t < tiles; ++t) {
    quarn_workloads::append_packed_tile(layout, quarn_exchange::vx40_logical_to_physical(t),
                                        tile_steps, t % 2 == 0);
  }
  return layout;
}

}  // namespace quarn_testing
