#pragma once

// Patterns of phases and tiles that the example and the test workloads repeat: every tile in
// order, an exchange around the ring of tiles, and a stack of layers of equal phase count.

#include <cstdint>
#include <optional>
#include <vector>

#include "quarn/compiler/ids.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/static_codegen/template_plan.hpp"

namespace quarn_workloads {

// Logical tiles 0 to `count` - 1 in order: the tiles of a layout on every tile, or the
// logical-to-physical map of a topology that numbers tiles alike.
[[nodiscard]] std::vector<std::uint16_t> logical_tiles(std::uint16_t count);

// An exchange in which each of `tiles` tiles, in order, sends `bytes` of `tensor` to the tile
// `distance` further on, wrapping around, into `staging_address` there.
[[nodiscard]] quarn_compiler::Phase::Exchange ring_exchange(
    std::uint16_t tiles, quarn_compiler::TensorId tensor, std::uint16_t distance,
    std::uint32_t bytes, std::optional<std::uint32_t> staging_address);

// The phases of layer `layer` in a stack of layers of `phases_per_layer` phases each, the first
// starting at `first_phase`.
[[nodiscard]] quarn::PhaseRange layer_phases(std::uint64_t first_phase,
                                             std::uint64_t phases_per_layer, std::uint64_t layer);

// The template region "encoder_layer": one instance per layer of such a stack of `layers` layers.
[[nodiscard]] quarn_runtime::StaticTemplateRegion encoder_layer_region(
    std::uint64_t first_phase, std::uint64_t phases_per_layer, std::uint64_t layers);

}  // namespace quarn_workloads
