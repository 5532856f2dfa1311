#pragma once

// The address arithmetic every placement planner shares over a tile's memory (whose map is in
// quarn/device.hpp): allocation ranges, alignment rounding and overlap.

#include <cstdint>
#include <stdexcept>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

// [address, address + size) of `allocation`, or "allocation address overflow" when the end passes
// the 32-bit maximum.
[[nodiscard]] Result<quarn::AddressRange> allocation_range(
    const quarn_compiler::Allocation& allocation);

// The smallest multiple of `alignment` at or above `value`. Unlike the saturating rounding of the
// address space it never clamps: a rounding past the 32-bit maximum throws std::out_of_range, and
// the planners test for it first and report that the region does not fit. Throws
// std::logic_error ("alignment must be a power of two") for any other alignment.
[[nodiscard]] constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  if (!quarn::is_power_of_two(alignment))
    throw std::logic_error("alignment must be a power of two");
  if (const auto aligned = quarn::checked_align_up(value, alignment)) return *aligned;
  throw std::out_of_range("alignment rounding passes the 32-bit address space");
}

// `value` with the bits below `alignment` cleared. Throws std::logic_error ("alignment must be a
// power of two") for any other alignment.
[[nodiscard]] constexpr std::uint32_t align_down(std::uint32_t value, std::uint32_t alignment) {
  return quarn::align_down_pow2(value, alignment);
}

// Whether the half-open ranges [left_start, left_end) and [right_start, right_end) share a byte;
// touching ranges do not. Never fails.
[[nodiscard]] constexpr bool ranges_overlap(std::uint32_t left_start, std::uint32_t left_end,
                                            std::uint32_t right_start,
                                            std::uint32_t right_end) noexcept {
  return quarn::AddressRange{left_start, left_end}.overlaps({right_start, right_end});
}

}  // namespace quarn_runtime
