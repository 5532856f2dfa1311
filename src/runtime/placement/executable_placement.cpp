/*
 * Finds where executable code can go in tile memory. A tile's space runs from the end of the
 * reserved header to the end of the ordinary low region. Fixed device regions, the runtime image,
 * allocations and extra reservations are taken out of it. The free regions that remain, aligned to
 * ELEMENT_SIZE, either give the lowest base that fits a required size or serve as gaps for
 * best-fit packing of static executable objects, whose placements are then widened to whole
 * elements.
 */
#include "quarn/runtime/placement/executable_placement.hpp"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "common/debug_list.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"
#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_runtime {

std::vector<quarn::AddressRange> executable_regions_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint32_t runtime_end,
    std::span<const quarn::AddressRange> additional_reserved) {
  placement::AddressSpace space(quarn::AddressRange{quarn::device::RESERVED_HEADER.end,
                                                    quarn::device::ORDINARY_LOW_REGION.end});
  // The header, the window, the interleaved region and the runtime image from its base up to
  // runtime_end are never free; if runtime_end is not above the base, that last range reserves
  // nothing.
  space.reserve(quarn::device::RESERVED_HEADER);
  space.reserve(quarn::device::RESERVED_WINDOW);
  space.reserve(quarn::device::INTERLEAVED_REGION);
  space.reserve({quarn::device::RUNTIME_IMAGE_BASE, runtime_end});
  space.reserve_all(allocation_ranges);
  space.reserve_all(additional_reserved);
  // Reserved ranges are widened to whole elements, so every free region starts on an element
  // boundary and the regions come back in ascending address order.
  return space.free_regions(quarn::device::ELEMENT_SIZE);
}

Result<std::uint32_t> executable_region_base_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::optional<std::uint16_t> tile,
    std::uint32_t runtime_end, std::uint32_t required_size,
    std::span<const quarn::AddressRange> additional_reserved) {
  const auto regions =
      executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  // A size whose rounding passes 2^32 is kept exact in 64 bits: no region can hold it.
  const std::uint64_t required = (std::uint64_t{required_size} + quarn::device::ELEMENT_SIZE - 1) &
                                 ~std::uint64_t{quarn::device::ELEMENT_SIZE - 1};
  std::uint64_t free_bytes = 0;
  std::uint32_t largest = 0;
  // First fit in address order: the lowest region that is large enough wins, and the totals in the
  // message cover only the regions checked before it, or all of them on failure.
  for (const auto& region : regions) {
    // Any element size above 1 rounds 2^32 - 1 up to 2^32, which exceeds every region, so such a
    // request always fails.
    if (region.size() >= required) return region.start;
    free_bytes += region.size();
    largest = std::max(largest, region.size());
  }
  // A call without a tile, such as the one from executable_region_base, is labelled common.
  const std::string label = tile ? fmt::format("tile {} ", *tile) : std::string("common ");
  return fail(fmt::format(
      "no {}tile-memory interval can hold {} bytes of executable code: {} executable bytes free, "
      "{}-byte largest gap",
      label, required, free_bytes, largest));
}

Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph,
                                             std::uint32_t runtime_end,
                                             std::uint32_t required_size) {
  std::vector<quarn::AddressRange> ranges;
  ranges.reserve(graph.schedule.allocations.size());
  // Allocations from the whole schedule are reserved, and the first allocation whose range cannot
  // be formed ends the call with that error.
  for (const auto& allocation : graph.schedule.allocations) {
    auto range = allocation_range(allocation);
    if (!range) return std::unexpected(std::move(range.error()));
    ranges.push_back(*range);
  }
  return executable_region_base_for_tile(ranges, std::nullopt, runtime_end, required_size, {});
}

std::ostream& operator<<(std::ostream& out, const PackedExecutableObjects& packed) {
  // Reuses the PackedObjects printer on a temporary built from the same relocations and placed
  // ranges.
  out << "PackedExecutableObjects { packed: "
      << PackedObjects{.relocations = packed.relocations, .placed = packed.placed}
      << ", elements: ";
  return quarn::detail::write_list(out, packed.elements) << " }";
}

Result<PackedExecutableObjects> pack_executable_objects_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const quarn::AddressRange> objects,
    std::span<const quarn::AddressRange> additional_reserved,
    std::span<const quarn::AddressRange> additional_available) {
  auto gaps = executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  // Extra available ranges are appended as given, so they are indexed as further gaps positioned
  // after the free regions.
  gaps.insert(gaps.end(), additional_available.begin(), additional_available.end());
  auto packed = pack_objects_in_gaps(tile, objects, std::move(gaps), "static executable");
  if (!packed) return std::unexpected(std::move(packed.error()));

  std::vector<quarn::AddressRange> elements;
  elements.reserve(packed->placed.size());
  // Each placed range is widened outward to whole elements.
  for (const auto& [start, end] : packed->placed) {
    // An end inside the topmost element (far above tile memory) covers up to the top, so the
    // element of an object placed there is never empty.
    elements.push_back({quarn::align_down_pow2(start, quarn::device::ELEMENT_SIZE),
                        quarn::saturating_align_up(end, quarn::device::ELEMENT_SIZE)});
  }
  // The merge joins the element ranges of objects that share or border an element.
  return PackedExecutableObjects{.relocations = std::move(packed->relocations),
                                 .placed = std::move(packed->placed),
                                 .elements = quarn::sort_and_merge_ranges(std::move(elements))};
}

}  // namespace quarn_runtime
