#pragma once

// Placement of static data objects byte-exactly in whatever bytes of a tile's memory remain after
// the fixed runtime areas, the tensor allocations and the ranges the caller already claimed.

#include <cstdint>
#include <span>

#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"

namespace quarn_runtime {

// First fit: the `alignment`-aligned start of the first free gap of the whole tile memory (the
// interleaved region included) that holds `required_size` bytes. `tile` only fills the messages
// "data region size must be nonzero and alignment must be a power of two" and "no tile-memory
// interval can hold {size} bytes of static data on tile {tile}: {free} free bytes, {largest}-byte
// largest gap". A gap whose aligned start would pass 2^32 holds nothing.
[[nodiscard]] Result<std::uint32_t> data_region_base_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::uint32_t required_size, std::uint32_t alignment,
    std::span<const quarn::AddressRange> additional_reserved);

// Best-fit packing of `objects` (description "static data") into the free gaps of the tile; the
// interleaved region [0x80000, 0x88000) is used only when `allow_interleaved` is true.
[[nodiscard]] Result<PackedObjects> pack_data_objects_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const quarn::AddressRange> objects, bool allow_interleaved,
    std::span<const quarn::AddressRange> additional_reserved);

}  // namespace quarn_runtime
