/*
 * First checks that every binding slice sits on a tile the topology has. Then, for each logical
 * tile, it adds one region per allocation on that tile, named from the bindings whose slices
 * overlap it on the matching physical tile. It also adds one region per staging buffer that an
 * exchange delivers to that tile, live only for that exchange phase. Regions are finally ordered
 * by address and then by lifetime. The memory base and size are fixed values.
 */
#pragma once

// The allocator memory profile computed literally: every allocation is compared with every binding
// slice on its tile, and every tile rescans the whole schedule for the staging buffers it
// receives. Names come from the same naming functions as the planner.

#include <algorithm>
#include <limits>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/exchange.hpp"
#include "quarn/runtime/profile/memory_profile.hpp"

namespace quarn_reference {

inline quarn_runtime::Result<quarn_package::memory_profile::MemoryProfile> allocator_memory_profile(
    const quarn_runtime::ExecutableGraph& graph) {
  using quarn_package::memory_profile::MemoryRegion;
  // The topology maps logical tiles to physical ones and bounds the valid physical tile numbers.
  const auto topology = quarn_exchange::Topology::vx40();
  const auto& schedule = graph.schedule;
  // The same four binding lists are used both for the bounds check and for naming regions.
  const std::vector<const std::vector<quarn_package::Binding>*> lists{
      &graph.host_weights, &graph.host_inputs, &graph.host_outputs, &graph.outputs};
  for (const auto* list : lists) {
    for (const auto& binding : *list) {
      for (const auto& slice : binding.slices) {
        if (slice.tile >= topology.tile_count()) {
          return quarn_runtime::fail("binding " + binding.name + " has a slice on physical tile " +
                                     std::to_string(slice.tile) + " outside the topology");
        }
      }
    }
  }
  // These names are computed once from the schedule and reused for every allocation on every tile.
  const auto output_names = quarn_runtime::allocation_output_names(schedule);

  quarn_package::memory_profile::MemoryProfile profile{.memory_base = 0x4C000,
                                                       .memory_size = 0x9C000};
  for (std::uint16_t logical = 0; logical < schedule.tile_count; ++logical) {
    const auto physical = topology.physical(logical);
    // A logical tile with no physical mapping aborts the whole profile.
    if (!physical) return quarn_runtime::fail(physical.error().message());
    quarn_package::memory_profile::TileMemory tile{.logical_tile = logical,
                                                   .physical_tile = *physical};
    for (const auto& allocation : schedule.allocations) {
      if (allocation.tile != logical) continue;
      // The end saturates so that an allocation near the top of the range cannot wrap to a small
      // end and miss overlaps.
      const auto end = quarn::saturating_add(allocation.address, allocation.size);
      std::vector<std::string> names;
      for (const auto* list : lists) {
        for (const auto& binding : *list) {
          for (const auto& slice : binding.slices) {
            if (slice.tile != *physical) continue;
            // A slice size that does not fit in 32 bits becomes the maximum, so the saturated
            // slice end reaches the top.
            const auto size = quarn::narrow<std::uint32_t>(slice.size)
                                  .value_or(std::numeric_limits<std::uint32_t>::max());
            const auto slice_end = quarn::saturating_add(slice.tile_address, size);
            // This is a half-open overlap test: allocation [100,200) overlaps slice [190,300) but
            // not [200,300). The find stops a binding with several overlapping slices from being
            // named twice.
            if (slice.tile_address < end && slice_end > allocation.address &&
                std::ranges::find(names, binding.name) == names.end()) {
              names.push_back(binding.name);
            }
          }
        }
      }
      // Sorting makes the name order independent of the order of the binding lists.
      std::ranges::sort(names);
      // Any allocation kind other than Home and HomeAlias counts as exchange staging.
      const char* category =
          std::holds_alternative<quarn_compiler::AllocationKind::Home>(allocation.kind.value)
              ? "home"
          : std::holds_alternative<quarn_compiler::AllocationKind::HomeAlias>(allocation.kind.value)
              ? "home_alias"
              : "exchange_staging";
      tile.regions.push_back(MemoryRegion{
          .address = allocation.address,
          .size = allocation.size,
          .category = category,
          .name = quarn_runtime::allocation_profile_name(graph, allocation, names, output_names),
          .tensor = allocation.tensor.index,
          .live_from = allocation.live_from,
          .live_until = allocation.live_until,
      });
    }
    // `p` is the phase index, so each staging region is live over [p, p+1).
    for (std::uint64_t p = 0; p < schedule.phases.size(); ++p) {
      const auto* exchange =
          std::get_if<quarn_compiler::Phase::Exchange>(&schedule.phases[p].value);
      if (exchange == nullptr) continue;
      for (const auto& transfer : exchange->transfers) {
        // Transfers with no staging address take no memory in this profile.
        if (transfer.destination_tile != logical || !transfer.staging_address) continue;
        tile.regions.push_back(MemoryRegion{
            .address = *transfer.staging_address,
            .size = transfer.bytes,
            .category = "exchange_staging",
            .name = "exchange staging tensor " + std::to_string(transfer.tensor.index),
            .tensor = transfer.tensor.index,
            .live_from = p,
            .live_until = p + 1,
        });
      }
    }
    // The stable sort keeps tied regions in insertion order, with allocations before staging
    // buffers.
    std::ranges::stable_sort(tile.regions, [](const MemoryRegion& a, const MemoryRegion& b) {
      return std::tie(a.address, a.live_from, a.live_until) <
             std::tie(b.address, b.live_from, b.live_until);
    });
    profile.tiles.push_back(std::move(tile));
  }
  return profile;
}

}  // namespace quarn_reference
