/*
 * Builds schedule pieces for workloads: an identity list of logical tiles, a ring exchange in
 * which every tile sends one tensor to a fixed neighbour, and the phase ranges that repeat one
 * encoder layer for a static template region.
 */
#include "quarn/workloads/phases.hpp"

namespace quarn_workloads {

// Each element equals its index; a count of 3 gives {0, 1, 2}, and a count of 0 gives an empty
// list.
std::vector<std::uint16_t> logical_tiles(std::uint16_t count) {
  std::vector<std::uint16_t> tiles(count);
  for (std::uint16_t t = 0; t < count; ++t) tiles[t] = t;
  return tiles;
}

quarn_compiler::Phase::Exchange ring_exchange(std::uint16_t tiles, quarn_compiler::TensorId tensor,
                                              std::uint16_t distance, std::uint32_t bytes,
                                              std::optional<std::uint32_t> staging_address) {
  quarn_compiler::Phase::Exchange exchange;
  exchange.transfers.reserve(tiles);
  for (std::uint16_t t = 0; t < tiles; ++t) {
    exchange.transfers.push_back(
        {.source_tile = t,
         .destination_tile = static_cast<std::uint16_t>((std::uint32_t{t} + distance) % tiles),
         .tensor = tensor,
         .bytes = bytes,
         .staging_address = staging_address});
  }
  return exchange;
}

quarn::PhaseRange layer_phases(std::uint64_t first_phase, std::uint64_t phases_per_layer,
                               std::uint64_t layer) {
  // The range is half-open; with first phase 2, 5 phases per layer and layer 3, it is [17, 22).
  const std::uint64_t start = first_phase + layer * phases_per_layer;
  return {start, start + phases_per_layer};
}

quarn_runtime::StaticTemplateRegion encoder_layer_region(std::uint64_t first_phase,
                                                         std::uint64_t phases_per_layer,
                                                         std::uint64_t layers) {
  quarn_runtime::StaticTemplateRegion region{.name = "encoder_layer", .phase_instances = {}};
  region.phase_instances.reserve(layers);
  // The ranges are consecutive and touch end to end, one per layer, so layer k starts where layer
  // k-1 ends.
  for (std::uint64_t layer = 0; layer < layers; ++layer) {
    region.phase_instances.push_back(layer_phases(first_phase, phases_per_layer, layer));
  }
  return region;
}

}  // namespace quarn_workloads
