/*
 * Finds where static data can sit in one tile's memory. `data_gaps` starts from the whole tile
 * memory and reserves the fixed device ranges, the runtime image up to `runtime_end`, optionally
 * the interleaved region, the allocation ranges and the caller's extra ranges; what is left are
 * the free gaps. `data_region_base_for_tile` takes the first gap that holds one aligned block of
 * the required size, while `pack_data_objects_for_tile` passes all the gaps to
 * `pack_objects_in_gaps` to place several objects.
 */
#include "quarn/runtime/placement/static_data_placement.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/package.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime {

namespace {

// Exact free bytes of the tile after the fixed ranges, the optional interleaved region and the
// caller's reservations.
Result<std::vector<quarn::AddressRange>> data_gaps(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint32_t runtime_end,
    bool reserve_interleaved, std::span<const quarn::AddressRange> additional_reserved) {
  // The end is computed with a checked add so that an overflowing tile size fails instead of
  // wrapping to a small end.
  const auto memory_end =
      quarn::checked_add(quarn::device::TILE_MEMORY_BASE, quarn_package::TILE_MEMORY_SIZE);
  if (!memory_end) return fail("tile memory range overflow");
  placement::AddressSpace space(quarn::AddressRange{quarn::device::TILE_MEMORY_BASE, *memory_end});
  space.reserve(quarn::device::RESERVED_HEADER);
  space.reserve(quarn::device::RESERVED_WINDOW);
  space.reserve({quarn::device::RUNTIME_IMAGE_BASE, runtime_end});
  if (reserve_interleaved) space.reserve(quarn::device::INTERLEAVED_REGION);
  space.reserve_all(allocation_ranges);
  space.reserve_all(additional_reserved);
  return space.free_regions(1);
}

}  // namespace

Result<std::uint32_t> data_region_base_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::uint32_t required_size, std::uint32_t alignment,
    std::span<const quarn::AddressRange> additional_reserved) {
  if (required_size == 0 || !quarn::is_power_of_two(alignment)) {
    return fail("data region size must be nonzero and alignment must be a power of two");
  }
  // The interleaved region is left free here, so a single data region may land in it.
  const auto gaps = data_gaps(allocation_ranges, runtime_end, false, additional_reserved);
  if (!gaps) return std::unexpected(gaps.error());
  std::uint64_t free_bytes = 0;
  std::uint32_t largest = 0;
  // First fit in gap order: with a gap [0x1010, 0x2000), alignment 0x100 and 0x800 bytes, the
  // start aligns to 0x1100 and ends at 0x1900, inside the gap, so 0x1100 is returned. The byte
  // totals only feed the error message.
  for (const auto& gap : *gaps) {
    free_bytes += gap.size();
    largest = std::max(largest, gap.size());
    const auto address = quarn::checked_align_up(gap.start, alignment);
    // A gap whose aligned start would overflow cannot hold the block and is skipped.
    if (!address) continue;
    const auto end = quarn::checked_add(*address, required_size);
    if (end && *end <= gap.end) return *address;
  }
  return fail(fmt::format(
      "no tile-memory interval can hold {} bytes of static data on tile {}: {} free bytes, "
      "{}-byte largest gap",
      required_size, tile, free_bytes, largest));
}

Result<PackedObjects> pack_data_objects_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const quarn::AddressRange> objects, bool allow_interleaved,
    std::span<const quarn::AddressRange> additional_reserved) {
  // The interleaved region is reserved exactly when it is not allowed.
  auto gaps = data_gaps(allocation_ranges, runtime_end, !allow_interleaved, additional_reserved);
  if (!gaps) return std::unexpected(gaps.error());
  return pack_objects_in_gaps(tile, objects, std::move(*gaps), "static data");
}

}  // namespace quarn_runtime
