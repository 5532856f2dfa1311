#pragma once

// The vx40 device in numbers: its tiles, the map of a tile's memory and the exchange limit. Every
// planner, file reader and picture takes these from here.
//
// A tile's memory is [0x4c000, 0xe8000): `OrdinaryLow` [0x4c000, 0x80000) is the only place for
// executable code, `Interleaved` [0x80000, 0x88000) follows, and `OrdinaryHigh` [0x88000, 0xe8000)
// receives relocated transient tensors. Three ranges are always reserved: the first 24 bytes, the
// fixed window [0x50000, 0x58000) and the runtime image [0x58000, runtime_end).

#include <cstdint>

#include "quarn/range.hpp"

namespace quarn::device {

// Tiles of the vx40 device.
inline constexpr std::uint16_t VX40_TILE_COUNT = 1472;
// Largest payload of one exchange transfer, in 32-bit words (16,592 bytes).
inline constexpr std::uint32_t MAX_TRANSFER_WORDS = 4148;

inline constexpr std::uint32_t TILE_MEMORY_BASE = 0x4C000;
// Bytes of one tile's memory, which starts at 0x4C000 and ends at 0xE8000.
inline constexpr std::uint32_t TILE_MEMORY_SIZE = 0x9C000;
inline constexpr std::uint32_t TILE_MEMORY_END = TILE_MEMORY_BASE + TILE_MEMORY_SIZE;
// Address at which a tile's interleaved memory region ends.
inline constexpr std::uint32_t QUARN21_INTERLEAVED_MEMORY_LIMIT = 0x88000;

// Executable code occupies whole aligned elements of this many bytes.
inline constexpr std::uint32_t ELEMENT_SIZE = 0x4000;
// Bytes of one 32-bit word; tables and records in tile memory are word aligned.
inline constexpr std::uint32_t WORD_BYTES = 4;

inline constexpr AddressRange RESERVED_HEADER{TILE_MEMORY_BASE, 0x4C018};
inline constexpr AddressRange RESERVED_WINDOW{0x50000, 0x58000};
// The runtime image starts here and ends at the planners' `runtime_end` parameter.
inline constexpr std::uint32_t RUNTIME_IMAGE_BASE = 0x58000;

inline constexpr AddressRange ORDINARY_LOW_REGION{TILE_MEMORY_BASE, 0x80000};
inline constexpr AddressRange INTERLEAVED_REGION{0x80000, QUARN21_INTERLEAVED_MEMORY_LIMIT};
inline constexpr AddressRange ORDINARY_HIGH_REGION{QUARN21_INTERLEAVED_MEMORY_LIMIT,
                                                   TILE_MEMORY_END};

// Whether executable code may be reserved `range`: an empty range, which reserves nothing, or one
// inside `ORDINARY_LOW_REGION`.
[[nodiscard]] constexpr bool holds_executables(const AddressRange& range) noexcept {
  return range.empty() ||
         (ORDINARY_LOW_REGION.start <= range.start && range.end <= ORDINARY_LOW_REGION.end);
}

}  // namespace quarn::device
