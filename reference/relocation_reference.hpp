/*
 * Moves transient home allocations whose 16 KiB-rounded range overlaps their tile's executable
 * reservation into a fixed low arena, then rewrites every address that pointed into a moved range,
 * and returns how many allocations moved. Reservations are checked first. Candidates are then
 * gathered and sorted by size. Each candidate is placed by a free-region search and logged as a
 * RelocationRecord. Aliases, initial buffers and host-binding slices are then rewritten from those
 * records, and the edited schedule is revalidated. The graph is changed in place, so an error
 * after the first move leaves earlier edits applied.
 */
#pragma once

// Transient relocation written as the plain step-by-step algorithm: every candidate searches the
// arena over all allocations of the schedule, every alias and literal address scans every
// relocation record, and the graph is edited in place as the steps run.

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/arena.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/placement/transient_relocation.hpp"

namespace quarn_reference {

inline quarn_runtime::Result<std::uint64_t> relocate_transient_allocations_for_executables(
    quarn_runtime::ExecutableGraph& graph, const quarn_exchange::Topology& topology,
    const std::vector<quarn_runtime::ExecutableReservation>& reservations) {
  using quarn_runtime::fail;
  using quarn_runtime::RelocationRecord;
  // Logical tile indices are held as uint16 below, so topologies with more than 65535 tiles are
  // rejected.
  if (topology.tile_count() > std::numeric_limits<std::uint16_t>::max()) {
    return fail(std::string(quarn::NARROWING_ERROR));
  }
  const auto tile_count = static_cast<std::uint16_t>(topology.tile_count());
  // Host-binding slices name physical tiles, while allocations and records use logical ones; this
  // map inverts `topology.physical` for that lookup.
  std::unordered_map<std::uint32_t, std::uint16_t> logical_of_physical;
  for (std::uint16_t logical = 0; logical < tile_count; ++logical) {
    const auto physical = topology.physical(logical);
    if (!physical) return fail(physical.error().message());
    logical_of_physical[*physical] = logical;
  }
  auto& allocations = graph.schedule.allocations;

  for (std::size_t tile = 0; tile < reservations.size(); ++tile) {
    for (const auto& range : reservations[tile]) {
      // Empty ranges are ignored; any other range must lie wholly inside [0x4C000, 0x80000), so
      // [0x50000, 0x60000) passes and [0x40000, 0x50000) fails.
      if (range.start >= range.end || (range.start >= 0x4C000 && range.end <= 0x80000)) continue;
      return fail(fmt::format(
          "executable reservation [0x{:x}, 0x{:x}) of tile {} is not inside the ordinary low "
          "region [0x4c000, 0x80000)",
          range.start, range.end, tile));
    }
  }

  std::vector<std::pair<std::size_t, std::uint32_t>> candidates;
  for (std::size_t i = 0; i < allocations.size(); ++i) {
    const auto& a = allocations[i];
    // Only finite-lifetime, non-empty home allocations may move; LIVE_TO_END and zero-size
    // allocations keep their addresses.
    if (!a.kind.is_home() || a.live_until == quarn_compiler::LIVE_TO_END || a.size == 0) continue;
    if (a.tile >= reservations.size()) {
      return fail("executable reservations have no entry for tile " + std::to_string(a.tile));
    }
    // The overlap test uses whole 0x4000-aligned elements: address 0x7E010 with size 0x100 gives
    // start 0x7C000 and end 0x80000.
    const std::uint32_t start = quarn_runtime::align_down(a.address, 0x4000);
    // Whole elements in 64-bit arithmetic; an end past the 32-bit maximum covers up to the top.
    const std::uint64_t element_end = (std::uint64_t{a.address} + a.size + 0x3FFF) & ~0x3FFFULL;
    const auto end = static_cast<std::uint32_t>(std::min<std::uint64_t>(element_end, 0xFFFFFFFF));
    for (const auto& range : reservations[a.tile]) {
      if (quarn_runtime::ranges_overlap(range.start, range.end, start, end)) {
        candidates.emplace_back(i, a.size);
        break;
      }
    }
  }
  // Larger tensors search the arena first; equal sizes keep allocation order because the sort is
  // stable.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const auto& left, const auto& right) { return left.second > right.second; });

  const std::array arena{quarn_compiler::MemoryArena::low(0x88000, 0xE8000)};
  std::vector<RelocationRecord> records;
  for (const auto& [index, size] : candidates) {
    auto& a = allocations[index];
    // The search runs over `allocations` as already edited by earlier iterations, so it sees the
    // new addresses of tensors moved before this one.
    const auto found = quarn_compiler::find_free_region_in_arenas(
        allocations, a.tile, a.size, a.live_from, a.live_until, arena, 32);
    if (!found) {
      return fail("cannot relocate transient tensor " + std::to_string(a.tensor.index) +
                  " on tile " + std::to_string(a.tile) +
                  " for measured executable placement: " + found.error().message());
    }
    if (std::uint64_t{a.address} + a.size > std::numeric_limits<std::uint32_t>::max()) {
      return fail("allocation relocation range overflow");
    }
    // The record keeps the old range [address, address + size) and the new start, taken before
    // `a.address` is overwritten; the check above keeps that end within 32 bits.
    records.push_back({a.tensor, a.tile, a.address, a.address + a.size, *found});
    a.address = *found;
  }

  // An alias follows the first record for its source on the same tile whose old range covers it,
  // keeping its offset: old [0x70000, 0x71000) moved to 0x90000 sends an alias at 0x70400 to
  // 0x90400.
  for (auto& alias : allocations) {
    const auto* kind = std::get_if<quarn_compiler::AllocationKind::HomeAlias>(&alias.kind.value);
    if (kind == nullptr) continue;
    for (const auto& record : records) {
      if (record.tensor == kind->source && record.tile == alias.tile &&
          record.old_start <= alias.address &&
          record.old_end >= quarn::saturating_add(alias.address, alias.size)) {
        alias.address = record.new_start + (alias.address - record.old_start);
        break;
      }
    }
  }
  for (auto& buffer : graph.initial_buffers) {
    quarn_runtime::relocate_literal_address(buffer.tile, buffer.address, records);
  }
  for (auto* bindings :
       {&graph.outputs, &graph.host_weights, &graph.host_inputs, &graph.host_outputs}) {
    for (auto& binding : *bindings) {
      for (auto& slice : binding.slices) {
        // Slices whose physical tile is not in the topology abort the whole relocation.
        const auto logical = logical_of_physical.find(slice.tile);
        if (logical == logical_of_physical.end()) {
          return fail("host binding references a physical tile outside the topology");
        }
        quarn_runtime::relocate_literal_address(logical->second, slice.tile_address, records);
      }
    }
  }
  // Revalidation catches conflicts introduced by the rewritten addresses; on failure the graph
  // stays edited.
  if (const auto valid = graph.schedule.validate_allocations(); !valid) {
    return fail(valid.error().message());
  }
  return records.size();
}

}  // namespace quarn_reference
