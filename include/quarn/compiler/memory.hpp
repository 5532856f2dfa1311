#pragma once

// Tile-memory arenas and regions, as the arena search and the relocation planner see them.

#include <cstdint>
#include <iosfwd>

namespace quarn_compiler {

enum class MemoryPlacement : std::uint8_t {
  Low = 0,   // fill an arena from its bottom
  High = 1,  // fill an arena from its top
};

// The usable bytes [base, limit) of an arena and the end it fills from.
struct MemoryArena {
  std::uint32_t base{};
  std::uint32_t limit{};
  MemoryPlacement placement{};

  [[nodiscard]] static constexpr MemoryArena low(std::uint32_t base, std::uint32_t limit) noexcept {
    return MemoryArena{.base = base, .limit = limit, .placement = MemoryPlacement::Low};
  }

  friend bool operator==(const MemoryArena&, const MemoryArena&) = default;
};

// The arena being searched together with the alignment required of the region.
struct MemoryConstraint {
  std::uint32_t base{};
  std::uint32_t limit{};
  std::uint32_t alignment{};
  MemoryPlacement placement{};

  friend bool operator==(const MemoryConstraint&, const MemoryConstraint&) = default;
};

// The three regions of a tile's memory.
enum class Quarn21MemoryRegion : std::uint8_t {
  OrdinaryLow = 0,
  Interleaved = 1,
  OrdinaryHigh = 2,
};

std::ostream& operator<<(std::ostream& out, MemoryPlacement placement);
std::ostream& operator<<(std::ostream& out, const MemoryArena& arena);
std::ostream& operator<<(std::ostream& out, const MemoryConstraint& constraint);
std::ostream& operator<<(std::ostream& out, Quarn21MemoryRegion region);

}  // namespace quarn_compiler
