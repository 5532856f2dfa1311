/*
 * Checks executable graphs against the device's tile count and plans memory placement and
 * relocation on them. Every public entry first runs check_graph, and the two placement functions
 * then also check any tile chosen in the options. Executable placement gives either one base
 * shared by all tiles or a base for the single chosen tile. Data placement gives a base per tile
 * from that tile's own allocation ranges. Runtime failures are wrapped as refusals that name the
 * graph, and input faults are reported against the file or option.
 */
#include "quarn/ops/placement.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "quarn/device.hpp"
#include "quarn/exchange.hpp"
#include "quarn/io/executable_graph_file.hpp"
#include "quarn/ops/options.hpp"
#include "quarn/runtime/placement/executable_placement.hpp"
#include "quarn/runtime/placement/static_data_placement.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_ops {
namespace {

using quarn_runtime::ExecutableGraph;

// With no tile chosen this passes. A chosen tile must lie below the schedule's tile count, so with
// 4 tiles, tile 4 is refused and tile 3 is accepted.
Result<void> check_tile(const ExecutableGraph& graph, const PlaceOptions& options) {
  if (options.tile && *options.tile >= graph.schedule.tile_count) {
    return std::unexpected(
        Error::usage(fmt::format("{} {} is not a tile of the {}-tile schedule", options.tile_option,
                                 *options.tile, graph.schedule.tile_count)));
  }
  return {};
}

// Every allocation range of `tile`, in allocation order.
quarn_runtime::Result<std::vector<quarn::AddressRange>> tile_ranges(const ExecutableGraph& graph,
                                                                    std::uint16_t tile) {
  std::vector<quarn::AddressRange> ranges;
  for (const auto& allocation : graph.schedule.allocations) {
    if (allocation.tile != tile) continue;
    // One range the runtime cannot compute stops the whole collection, and its runtime error is
    // passed on unwrapped so the caller can word it.
    auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return std::unexpected(range.error());
    ranges.push_back(*range);
  }
  return ranges;
}

}  // namespace

// Tile count is the only bound checked here, and a count equal to the device's passes. A failure
// is located at /schedule/tile_count of the input called `name`.
Result<void> check_graph(const ExecutableGraph& graph, std::string_view name) {
  if (graph.schedule.tile_count <= quarn::device::VX40_TILE_COUNT) return {};
  return std::unexpected(
      Error::at(ErrorKind::Input, std::string(name), "/schedule/tile_count",
                fmt::format("{} is more than the {} tiles of the device", graph.schedule.tile_count,
                            quarn::device::VX40_TILE_COUNT)));
}

Result<ExecutableGraph> read_graph(const std::filesystem::path& file) {
  auto graph = input(quarn_io::read_executable_graph(file));
  // A read failure is returned as it is, before the tile count is checked.
  if (!graph) return graph;
  if (auto fits = check_graph(*graph, file.string()); !fits) return std::unexpected(fits.error());
  return graph;
}

// The graph is taken by value and moved into the returned Relocation next to the moved count and
// the records.
Result<quarn_io::Relocation> relocate(
    ExecutableGraph graph, std::span<const quarn_runtime::ExecutableReservation> reservations,
    const RelocateOptions& options) {
  if (auto fits = check_graph(graph, options.graph_name); !fits) {
    return std::unexpected(fits.error());
  }
  // Relocation runs on the fixed VX40 topology with the given reservations and worker threads. Any
  // failure it reports becomes a refusal naming the graph.
  auto relocation = quarn_runtime::relocate_transient_allocations(
      graph, quarn_exchange::Topology::vx40(), reservations, worker_threads(options.threads),
      options.interrupt);
  if (!relocation) return std::unexpected(Error::refused(options.graph_name, relocation.error()));
  return quarn_io::Relocation{.moved = relocation->moved,
                              .records = std::move(relocation->records),
                              .graph = std::move(graph)};
}

Result<quarn_io::ExecutablePlacement> place_executables(const ExecutableGraph& graph,
                                                        const PlaceOptions& options) {
  if (auto fits = check_graph(graph, options.graph_name); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto fits = check_tile(graph, options); !fits) return std::unexpected(fits.error());
  // The lambda lets both paths share one error check. With no tile chosen, one common base comes
  // from the whole graph. With a tile chosen, only that tile's allocation ranges are gathered and
  // placed.
  const auto base = [&]() -> quarn_runtime::Result<std::uint32_t> {
    if (!options.tile) {
      return quarn_runtime::executable_region_base(graph, options.runtime_end, options.size);
    }
    const auto ranges = tile_ranges(graph, *options.tile);
    if (!ranges) return std::unexpected(ranges.error());
    return quarn_runtime::executable_region_base_for_tile(*ranges, options.tile,
                                                          options.runtime_end, options.size, {});
  }();
  if (!base) return std::unexpected(Error::refused(options.graph_name, base.error()));
  // The placement holds either a common base or a single tile entry, never both.
  quarn_io::ExecutablePlacement placement{
      .runtime_end = options.runtime_end, .common_base = std::nullopt, .tiles = {}};
  if (options.tile) {
    placement.tiles.push_back({.tile = *options.tile, .base = *base, .packed = std::nullopt});
  } else {
    placement.common_base = *base;
  }
  return placement;
}

Result<quarn_io::DataPlacement> place_data(const ExecutableGraph& graph,
                                           const PlaceOptions& options) {
  if (auto fits = check_graph(graph, options.graph_name); !fits) {
    return std::unexpected(fits.error());
  }
  if (auto fits = check_tile(graph, options); !fits) return std::unexpected(fits.error());
  // Allocation ranges by tile, in one pass over the allocations.
  std::vector<std::vector<quarn::AddressRange>> ranges(graph.schedule.tile_count);
  for (const auto& allocation : graph.schedule.allocations) {
    // Allocations naming a tile beyond the schedule are skipped rather than indexed out of bounds.
    if (allocation.tile >= ranges.size()) continue;
    auto range = quarn_runtime::allocation_range(allocation);
    if (!range) return std::unexpected(Error::refused(options.graph_name, range.error()));
    ranges[allocation.tile].push_back(*range);
  }
  quarn_io::DataPlacement placement{.runtime_end = options.runtime_end, .tiles = {}};
  // With a tile chosen, the loop covers just that tile: tile 3 gives first 3 and end 4. Otherwise
  // it covers 0 up to tile_count. check_tile has already kept the chosen tile below tile_count, so
  // ranges[tile] is in bounds.
  const std::uint16_t first = options.tile.value_or(0);
  const std::uint16_t end =
      options.tile ? static_cast<std::uint16_t>(*options.tile + 1) : graph.schedule.tile_count;
  for (std::uint16_t tile = first; tile < end; ++tile) {
    // Each tile is placed from its own ranges with the requested size and alignment. The first
    // tile that cannot be placed ends the call, and the bases already found are dropped.
    const auto base = quarn_runtime::data_region_base_for_tile(
        ranges[tile], tile, options.runtime_end, options.size, options.alignment, {});
    if (!base) return std::unexpected(Error::refused(options.graph_name, base.error()));
    placement.tiles.push_back({.tile = tile, .base = *base, .packed = std::nullopt});
  }
  return placement;
}

Result<void> validate(const ExecutableGraph& graph, std::string_view graph_name) {
  if (auto fits = check_graph(graph, graph_name); !fits) return fits;
  // Allocation faults are refusals with no path, unlike the tile-count fault, which carries one.
  if (const auto valid = graph.schedule.validate_allocations(); !valid) {
    return std::unexpected(
        Error::at(ErrorKind::Refused, std::string(graph_name), {}, valid.error().message()));
  }
  return {};
}

}  // namespace quarn_ops
