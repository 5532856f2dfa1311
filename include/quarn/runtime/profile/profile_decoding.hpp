#pragma once

// Where each profiled tile's recorded cycle words lie in the host result buffer, and their
// decoding into per-step samples.
//
// Words are unsigned 32-bit little-endian cycle counters packed from a tile's `file_offset`. With
// boundary samples a tile of n steps records n + 1 words, word i starting step i and word i + 1
// ending it (adjacent steps share a timestamp); without, it records a (start, end) pair per step.

#include <cstdint>
#include <iosfwd>
#include <span>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

struct ProfileTileLayout {
  std::uint32_t physical_tile{};
  // Byte offset of the tile's words from the start of the profile area.
  std::uint64_t file_offset{};
  std::vector<quarn_package::ProfileStep> steps;
  bool boundary_samples = false;

  friend bool operator==(const ProfileTileLayout&, const ProfileTileLayout&) = default;
};

struct ProfileLayout {
  // Byte offset of the profile area in the host result buffer.
  std::uint64_t output_offset{};
  // The report keeps this order.
  std::vector<ProfileTileLayout> tiles;

  // One `TileProfile` per tile layout, its samples in step order with the words as recorded
  // (counter wrap-around is passed through). Fails, returning nothing partial, with "profile output
  // offset exceeds host result", "profile sample size overflow" or "profile tile range exceeds host
  // result". Bytes outside the declared tile ranges are ignored. Every tile range is checked
  // first, in order; then the tiles are decoded on up to `threads` threads (1 runs inline).
  [[nodiscard]] Result<quarn_package::ProfileReport> decode(
      std::span<const std::uint8_t> output, std::uint64_t clock_hz,
      unsigned threads = hardware_threads()) const;

  friend bool operator==(const ProfileLayout&, const ProfileLayout&) = default;
};

std::ostream& operator<<(std::ostream& out, const ProfileTileLayout& tile);
std::ostream& operator<<(std::ostream& out, const ProfileLayout& layout);

}  // namespace quarn_runtime
