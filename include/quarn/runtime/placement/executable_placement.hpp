#pragma once

// Placement of executable code in whole memory elements of a tile's `OrdinaryLow` region, after
// the fixed runtime areas and away from every tensor allocation. Code never shares an element
// with data.

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <vector>

#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/executable_graph.hpp"

namespace quarn_runtime {

// Free element-aligned regions of one tile below the interleaved region, ascending, after the
// fixed ranges, the runtime image [0x58000, runtime_end), `allocation_ranges` and
// `additional_reserved`. The earliest possible start is 0x50000.
[[nodiscard]] std::vector<quarn::AddressRange> executable_regions_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint32_t runtime_end,
    std::span<const quarn::AddressRange> additional_reserved);

// Start of the first free region that holds `required_size` rounded up to whole elements. Fails
// with "no {label}tile-memory interval can hold {rounded} bytes of executable code: {free}
// executable bytes free, {largest}-byte largest gap", where the label is "tile {tile} " or, with no
// tile, "common ".
[[nodiscard]] Result<std::uint32_t> executable_region_base_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::optional<std::uint16_t> tile,
    std::uint32_t runtime_end, std::uint32_t required_size,
    std::span<const quarn::AddressRange> additional_reserved);

// One base free on every tile of `graph` at once: every allocation, of any tile, kind and
// lifetime, is reserved. Fails with "allocation address overflow" or the common no-room message.
[[nodiscard]] Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph,
                                                           std::uint32_t runtime_end,
                                                           std::uint32_t required_size);

// Executable objects packed into one tile: their relocations and occupied ranges as from
// `pack_objects_in_gaps`, and the complete memory elements those ranges touch, for the caller to
// reserve.
struct PackedExecutableObjects {
  std::map<std::uint32_t, std::uint32_t> relocations;
  std::vector<quarn::AddressRange> placed;
  std::vector<quarn::AddressRange> elements;

  friend bool operator==(const PackedExecutableObjects&, const PackedExecutableObjects&) = default;
};

std::ostream& operator<<(std::ostream& out, const PackedExecutableObjects& packed);

// Packs `objects` best fit (description "static executable") into the free element regions of
// the tile followed by `additional_available`, which are used as given: no element rounding and
// no reservation checks.
[[nodiscard]] Result<PackedExecutableObjects> pack_executable_objects_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const quarn::AddressRange> objects,
    std::span<const quarn::AddressRange> additional_reserved,
    std::span<const quarn::AddressRange> additional_available);

}  // namespace quarn_runtime
