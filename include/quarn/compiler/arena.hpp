#pragma once

// First-fit search for a free, aligned region of one tile's memory inside memory arenas. An
// occupied list is a list of half-open ranges sorted by start; the searches insert the region they
// return and leave the list untouched when they fail. Every failure is a `CompileError::Memory`.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/error.hpp"
#include "quarn/compiler/memory.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/range.hpp"

namespace quarn_compiler {

// The smallest multiple of `alignment` at or above `value`; any positive alignment, not only
// powers of two. Nothing when `alignment` is 0 or the multiple would pass the 32-bit maximum.
[[nodiscard]] constexpr std::optional<std::uint32_t> align_u32(std::uint32_t value,
                                                               std::uint32_t alignment) noexcept {
  return alignment == 0 ? std::nullopt : quarn::checked_align_up(value, alignment);
}

// Searches the arena of `constraint` for `size` bytes, first fit from its bottom (`Low`) or from
// its top (`High`), relying only on `occupied` being sorted by start. A rounding past the 32-bit
// maximum is no fit. Fails with "no {size}-byte region in SRAM arena", or with "invalid SRAM arena
// allocation" for an alignment of 0 (or, filling from the top, one that is not a power of two).
[[nodiscard]] std::expected<std::uint32_t, CompileError> allocate_from_occupied(
    std::vector<quarn::AddressRange>& occupied, std::uint32_t size,
    const MemoryConstraint& constraint);

// Tries `arenas` in the order given, each searched over `occupied` clipped to it; the first arena
// that holds the region wins. REQUIRES nothing of `occupied` beyond its ordering by start.
[[nodiscard]] std::expected<std::uint32_t, CompileError> allocate_from_occupied_arenas(
    std::vector<quarn::AddressRange>& occupied, std::uint32_t size,
    std::span<const MemoryArena> arenas, std::uint32_t alignment);

// Where `allocate_from_occupied_arenas` would place the region, or its error, leaving `occupied`
// as it is. `scratch` holds the clipped ranges; a caller searching many times passes the same
// vector to spare an allocation per search.
[[nodiscard]] std::expected<std::uint32_t, CompileError> fit_in_occupied_arenas(
    std::span<const quarn::AddressRange> occupied, std::uint32_t size,
    std::span<const MemoryArena> arenas, std::uint32_t alignment,
    std::vector<quarn::AddressRange>& scratch);

// Address of a free region of `size` bytes on `tile` for phases [live_from, live_until), avoiding
// every allocation of the tile (of any kind) live in an overlapping phase range. Reads
// `allocations` only. Costs O(n + k log k) for n allocations of which k are on the tile.
[[nodiscard]] std::expected<std::uint32_t, CompileError> find_free_region_in_arenas(
    std::span<const Allocation> allocations, std::uint16_t tile, std::uint32_t size,
    std::uint64_t live_from, std::uint64_t live_until, std::span<const MemoryArena> arenas,
    std::uint32_t alignment);

}  // namespace quarn_compiler
