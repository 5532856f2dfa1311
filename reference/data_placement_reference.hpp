/*
 * Builds a fixed set of reservations on the tile and lists the remaining gaps exactly. It then
 * places objects largest first, each at the 8-aligned start of the gap that would have the
 * smallest remainder, and moves that gap's start past the object. Relocations map each object's
 * original start to its new address. The placed ranges are sorted and merged into spans that touch
 * or overlap. If no gap fits an object, the call fails with the total free bytes and the largest
 * gap.
 */
#pragma once

// Static-data packing written as the plain step-by-step algorithm: every object scans every gap
// for the smallest remainder.

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <span>
#include <string>
#include <vector>

#include "quarn/runtime/placement/address_space.hpp"
#include "quarn/runtime/placement/gap_packing.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"

namespace quarn_reference {

inline quarn_runtime::Result<quarn_runtime::PackedObjects> pack_data_objects_for_tile(
    std::span<const quarn::AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const quarn::AddressRange> objects, bool allow_interleaved,
    std::span<const quarn::AddressRange> additional_reserved) {
  quarn_runtime::placement::AddressSpace space(quarn::AddressRange{0x4C000, 0xE8000});
  space.reserve({0x4C000, 0x4C018});
  space.reserve({0x50000, 0x58000});
  space.reserve({0x58000, runtime_end});
  // When interleaving is not allowed, one more fixed range is withheld from placement.
  if (!allow_interleaved) space.reserve({0x80000, 0x88000});
  space.reserve_all(allocation_ranges);
  space.reserve_all(additional_reserved);
  // Granularity 1 keeps gap edges exact instead of widening reservations to granules.
  auto gaps = space.free_regions(1);

  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // The stable sort keeps equal-sized objects in input order, so sizes 8, 16, 8 are placed as
  // indices 1, 0, 2.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t left, std::size_t right) {
    return objects[left].size() > objects[right].size();
  });
  quarn_runtime::PackedObjects packed;
  std::vector<quarn::AddressRange> placed;
  for (const auto index : order) {
    const std::uint64_t size = objects[index].size();
    std::size_t best = gaps.size();
    std::uint64_t best_remainder = 0;
    for (std::size_t g = 0; g < gaps.size(); ++g) {
      // The alignment is done in 64 bits so that `address + size` cannot wrap; for example, gap
      // start 19 rounds up to 24.
      const std::uint64_t address = (std::uint64_t{gaps[g].start} + 7) & ~std::uint64_t{7};
      if (address + size > gaps[g].end) continue;
      const std::uint64_t remainder = gaps[g].end - (address + size);
      // The strict comparison keeps the lowest-indexed gap when remainders tie.
      if (best == gaps.size() || remainder < best_remainder) {
        best = g;
        best_remainder = remainder;
      }
    }
    if (best == gaps.size()) {
      std::uint64_t free_bytes = 0;
      std::uint32_t largest = 0;
      for (const auto& gap : gaps) {
        free_bytes += gap.size();
        largest = std::max(largest, gap.size());
      }
      return quarn_runtime::fail("no tile-memory gap can hold a " + std::to_string(size) +
                                 "-byte static data object on tile " + std::to_string(tile) + ": " +
                                 std::to_string(free_bytes) + " free bytes, " +
                                 std::to_string(largest) + "-byte largest gap");
    }
    const auto address = static_cast<std::uint32_t>((gaps[best].start + 7u) & ~7u);
    // The padding skipped for alignment is dropped from the gap, not returned to it.
    gaps[best].start = address + static_cast<std::uint32_t>(size);
    packed.relocations[objects[index].start] = address;
    placed.push_back({address, address + static_cast<std::uint32_t>(size)});
  }
  std::sort(placed.begin(), placed.end());
  for (const auto& range : placed) {
    // Using `<=` also merges ranges that only touch, so [8,16) and [16,24) become [8,24).
    if (!packed.placed.empty() && range.start <= packed.placed.back().end) {
      packed.placed.back().end = std::max(packed.placed.back().end, range.end);
    } else {
      packed.placed.push_back(range);
    }
  }
  return packed;
}

}  // namespace quarn_reference
