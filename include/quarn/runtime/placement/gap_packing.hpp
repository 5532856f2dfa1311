#pragma once

// Best-fit packing of objects into the free gaps of one tile's memory. Objects are taken largest
// first; each goes whole into the gap that leaves the smallest remainder after it (the earliest
// gap on ties), and the chosen gap shrinks from below. Choosing by remainder rather than by
// address keeps a large object from being starved by smaller ones taken into its only gap.
// With an ordered index of gaps by usable length, packing n objects into g gaps costs
// O((n + g) log (n + g)).

#include <cstdint>
#include <map>
#include <ostream>
#include <span>
#include <string_view>
#include <vector>

#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

// Where packed objects went: each object's start mapped to its new address, and the byte ranges
// they now occupy, sorted and merged.
struct PackedObjects {
  std::map<std::uint32_t, std::uint32_t> relocations;
  std::vector<quarn::AddressRange> placed;

  friend bool operator==(const PackedObjects&, const PackedObjects&) = default;
};

std::ostream& operator<<(std::ostream& out, const PackedObjects& packed);

// Packs `objects` (address ranges; an empty or inverted range has size 0) into `gaps`, each at the
// 8-byte-aligned start of its chosen gap. An object whose start repeats an earlier one replaces
// its relocation entry. `tile` and `description` only fill the message "no tile-memory gap can
// hold a {size}-byte {description} object on tile {tile}: {free} free bytes, {largest}-byte
// largest gap", whose figures describe the gaps as they are when the object fails.
[[nodiscard]] Result<PackedObjects> pack_objects_in_gaps(
    std::uint16_t tile, std::span<const quarn::AddressRange> objects,
    std::vector<quarn::AddressRange> gaps, std::string_view description);

// Packs one region per entry of `sizes`, each size rounded up to `alignment` and placed at an
// `alignment`-aligned gap start; returns the regions in the order of `sizes`, not merged. Fails
// with "invalid {description} placement request" for a zero size or an alignment that is not a
// power of two, and with the no-room message of `pack_objects_in_gaps` (filled with the requested
// size) when a region fits nowhere, including a size whose rounding would pass 2^32.
[[nodiscard]] Result<std::vector<quarn::AddressRange>> pack_sized_objects_in_gaps(
    std::uint16_t tile, std::span<const std::uint32_t> sizes, std::vector<quarn::AddressRange> gaps,
    std::uint32_t alignment, std::string_view description);

}  // namespace quarn_runtime
