/*
 * Finds free address ranges in SRAM arenas by a first-fit search over a list of occupied ranges
 * sorted by start. Low placement scans the gaps upward from the base and rounds each candidate
 * start up to the alignment. High placement scans downward from the limit and aligns each start
 * down. fit_in_occupied_arenas clips the occupied list to each arena in turn, using a vector the
 * caller supplies, and returns the first fit. The allocate_ functions also insert the chosen range
 * so later searches avoid it. find_free_region_in_arenas builds the occupied list from the
 * allocations on one tile whose live phases overlap the request.
 */
#include "quarn/compiler/arena.hpp"

#include <algorithm>
#include <ranges>

#include <fmt/format.h>

#include "quarn/arithmetic.hpp"

namespace quarn_compiler {

namespace {

using quarn::AddressRange;

// Keeps `occupied` sorted by start: the new range goes before the first range starting at or
// above it.
void insert_sorted(std::vector<AddressRange>& occupied, AddressRange range) {
  // For equal starts, lower_bound points at the first existing range with that start, so the new
  // range is placed ahead of it.
  const auto position = std::ranges::lower_bound(occupied, range.start, {}, &AddressRange::start);
  occupied.insert(position, range);
}

// Requires `occupied` sorted by start; ranges may overlap or nest, because the cursor only ever
// moves forward.
std::optional<std::uint32_t> first_fit_low(std::span<const AddressRange> occupied,
                                           std::uint32_t size, const MemoryConstraint& constraint) {
  // A candidate fits below `ceiling` when its aligned start exists and its end stays below it.
  const auto fits_below = [&](std::uint32_t cursor,
                              std::uint32_t ceiling) -> std::optional<std::uint32_t> {
    const auto candidate = align_u32(cursor, constraint.alignment);
    if (!candidate) return std::nullopt;
    const auto end = quarn::checked_add(*candidate, size);
    if (!end || *end > ceiling) return std::nullopt;
    return candidate;
  };
  std::uint32_t cursor = constraint.base;
  for (const auto& [start, end] : occupied) {
    if (cursor < start) {
      if (const auto found = fits_below(cursor, start)) return found;
    }
    // Taking the max keeps a range nested inside an earlier one from pulling the cursor back into
    // occupied space.
    cursor = std::max(cursor, end);
  }
  // The last gap runs from the end of the highest range up to the arena limit; with no ranges it
  // is the whole arena.
  return fits_below(cursor, constraint.limit);
}

// Mirror of first_fit_low. For example, limit 100, size 30, alignment 16, occupied
// {[0,10),[60,80)}: the gap above 80 gives 70, aligned down to 64, which is below 80, so it fails.
// The cursor drops to 60, and the next gap gives 30, aligned down to 16, which is at least 10, so
// 16 is returned.
std::optional<std::uint32_t> first_fit_high(std::span<const AddressRange> occupied,
                                            std::uint32_t size,
                                            const MemoryConstraint& constraint) {
  const auto fits_above = [&](std::uint32_t cursor,
                              std::uint32_t floor) -> std::optional<std::uint32_t> {
    // Ruling out cursor < size first keeps the unsigned subtraction below from wrapping.
    if (cursor < size) return std::nullopt;
    const auto candidate =
        quarn::align_down_pow2(static_cast<std::uint32_t>(cursor - size), constraint.alignment);
    if (candidate < floor) return std::nullopt;
    return candidate;
  };
  std::uint32_t cursor = constraint.limit;
  for (const auto& [start, end] : std::views::reverse(occupied)) {
    if (end < cursor) {
      if (const auto found = fits_above(cursor, end)) return found;
    }
    cursor = std::min(cursor, start);
  }
  return fits_above(cursor, constraint.base);
}

}  // namespace

std::expected<std::uint32_t, CompileError> allocate_from_occupied(
    std::vector<AddressRange>& occupied, std::uint32_t size, const MemoryConstraint& constraint) {
  const bool high = constraint.placement == MemoryPlacement::High;
  // Zero alignment is rejected in both directions. Only high placement needs a power of two,
  // because it aligns with align_down_pow2; low placement accepts any nonzero alignment.
  if (constraint.alignment == 0 || (high && !quarn::is_power_of_two(constraint.alignment))) {
    return std::unexpected(CompileError::memory("invalid SRAM arena allocation"));
  }
  const auto found =
      high ? first_fit_high(occupied, size, constraint) : first_fit_low(occupied, size, constraint);
  if (!found) {
    return std::unexpected(
        CompileError::memory(fmt::format("no {}-byte region in SRAM arena", size)));
  }
  // Both searches keep the region's end within the arena, so the sum cannot wrap.
  insert_sorted(occupied, {*found, static_cast<std::uint32_t>(*found + size)});
  return *found;
}

std::expected<std::uint32_t, CompileError> allocate_from_occupied_arenas(
    std::vector<AddressRange>& occupied, std::uint32_t size, std::span<const MemoryArena> arenas,
    std::uint32_t alignment) {
  // This scratch vector lives only for this call; callers that search repeatedly can pass their
  // own to fit_in_occupied_arenas.
  std::vector<AddressRange> scratch;
  const auto found = fit_in_occupied_arenas(occupied, size, arenas, alignment, scratch);
  // A fit's end was checked not to wrap.
  if (found) insert_sorted(occupied, {*found, *found + size});
  return found;
}

// Arenas are tried in span order, so an earlier arena wins whenever it has room. `occupied` must
// be sorted by start, and clipping preserves that order for each arena.
std::expected<std::uint32_t, CompileError> fit_in_occupied_arenas(
    std::span<const AddressRange> occupied, std::uint32_t size, std::span<const MemoryArena> arenas,
    std::uint32_t alignment, std::vector<AddressRange>& scratch) {
  const bool invalid_arena = std::ranges::any_of(
      arenas, [](const MemoryArena& arena) { return arena.base >= arena.limit; });
  if (size == 0 || arenas.empty() || !quarn::is_power_of_two(alignment) || invalid_arena) {
    return std::unexpected(CompileError::memory("invalid SRAM arena allocation"));
  }
  for (const auto& arena : arenas) {
    scratch.clear();
    for (const auto& [start, end] : occupied) {
      // Clips each range to the arena. For arena [100,200), the range [50,150) becomes [100,150),
      // and [250,300) becomes empty and is dropped.
      const AddressRange part{std::max(start, arena.base), std::min(end, arena.limit)};
      if (!part.empty()) scratch.push_back(part);
    }
    // The alignment is a power of two, which both directions accept.
    const MemoryConstraint constraint{.base = arena.base,
                                      .limit = arena.limit,
                                      .alignment = alignment,
                                      .placement = arena.placement};
    const auto found = constraint.placement == MemoryPlacement::High
                           ? first_fit_high(scratch, size, constraint)
                           : first_fit_low(scratch, size, constraint);
    if (!found) continue;
    // A fit whose end would not fit in 32 bits is reported as an error instead of being returned.
    if (!quarn::checked_add(*found, size)) {
      return std::unexpected(CompileError::memory("SRAM arena allocation overflow"));
    }
    return *found;
  }
  return std::unexpected(
      CompileError::memory(fmt::format("no arena can hold a {}-byte SRAM allocation", size)));
}

std::expected<std::uint32_t, CompileError> find_free_region_in_arenas(
    std::span<const Allocation> allocations, std::uint16_t tile, std::uint32_t size,
    std::uint64_t live_from, std::uint64_t live_until, std::span<const MemoryArena> arenas,
    std::uint32_t alignment) {
  if (arenas.empty()) {
    return std::unexpected(CompileError::memory("allocation requires an SRAM arena"));
  }
  // The search window spans from the lowest arena base to the highest limit; the per-arena
  // clipping later narrows it to each real arena.
  const std::uint32_t base = std::ranges::min(arenas, {}, &MemoryArena::base).base;
  const std::uint32_t limit = std::ranges::max(arenas, {}, &MemoryArena::limit).limit;

  std::vector<AddressRange> intervals;
  for (const auto& allocation : allocations) {
    // Live intervals are half-open. A request for [3,5) ignores an allocation live over [5,8),
    // because 5 >= 5.
    if (allocation.tile != tile || live_from >= allocation.live_until ||
        allocation.live_from >= live_until) {
      continue;
    }
    const AddressRange part{
        std::max(allocation.address, base),
        std::min(quarn::saturating_add(allocation.address, allocation.size), limit)};
    if (!part.empty()) intervals.push_back(part);
  }
  // Sorting puts the intervals into the start order that the first-fit searches need.
  auto merged = quarn::sort_and_merge_ranges(std::move(intervals));
  return allocate_from_occupied_arenas(merged, size, arenas, alignment);
}

}  // namespace quarn_compiler
