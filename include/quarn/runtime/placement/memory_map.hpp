#pragma once

// The tile-memory map that every placement planner shares, and the address arithmetic over it.
// A tile's memory is [0x4c000, 0xe8000): `OrdinaryLow` [0x4c000, 0x80000) is the only place for
// executable code, `Interleaved` [0x80000, 0x88000) follows, and `OrdinaryHigh` [0x88000, 0xe8000)
// receives relocated transient tensors. Three ranges are always reserved: the first 24 bytes, the
// fixed window [0x50000, 0x58000) and the runtime image [0x58000, runtime_end).

#include <cstdint>
#include <stdexcept>

#include "quarn/arithmetic.hpp"
#include "quarn/compiler/schedule.hpp"
#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"

namespace quarn_runtime {

inline constexpr std::uint32_t TILE_MEMORY_BASE = 0x4C000;
inline constexpr std::uint32_t TILE_MEMORY_END = TILE_MEMORY_BASE + quarn_package::TILE_MEMORY_SIZE;
// Executable code occupies whole aligned elements of this many bytes.
inline constexpr std::uint32_t ELEMENT_SIZE = 0x4000;
// Bytes of one 32-bit word; tables and records in tile memory are word aligned.
inline constexpr std::uint32_t WORD_BYTES = 4;

inline constexpr quarn::AddressRange RESERVED_HEADER{TILE_MEMORY_BASE, 0x4C018};
inline constexpr quarn::AddressRange RESERVED_WINDOW{0x50000, 0x58000};
// The runtime image starts here and ends at the planners' `runtime_end` parameter.
inline constexpr std::uint32_t RUNTIME_IMAGE_BASE = 0x58000;

inline constexpr quarn::AddressRange ORDINARY_LOW_REGION{TILE_MEMORY_BASE, 0x80000};
inline constexpr quarn::AddressRange INTERLEAVED_REGION{
    0x80000, quarn_package::QUARN21_INTERLEAVED_MEMORY_LIMIT};
inline constexpr quarn::AddressRange ORDINARY_HIGH_REGION{
    quarn_package::QUARN21_INTERLEAVED_MEMORY_LIMIT, TILE_MEMORY_END};

// [address, address + size) of `allocation`, or "allocation address overflow" when the end passes
// the 32-bit maximum.
[[nodiscard]] Result<quarn::AddressRange> allocation_range(
    const quarn_compiler::Allocation& allocation);

// The smallest multiple of `alignment` at or above `value`. Unlike the saturating rounding of the
// address space it never clamps: a rounding past the 32-bit maximum throws std::out_of_range, and
// the planners test for it first and report that the region does not fit.
// REQUIRES: `alignment` is a power of two.
[[nodiscard]] constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) {
  if (const auto aligned = quarn::checked_align_up(value, alignment)) return *aligned;
  throw std::out_of_range("alignment rounding passes the 32-bit address space");
}

// `value` with the bits below `alignment` cleared; never fails. REQUIRES: `alignment` is a power
// of two.
[[nodiscard]] constexpr std::uint32_t align_down(std::uint32_t value,
                                                 std::uint32_t alignment) noexcept {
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
