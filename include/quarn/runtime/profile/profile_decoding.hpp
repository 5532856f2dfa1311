#pragma once

// Where each profiled tile's recorded cycle words lie in the host result buffer, and their
// decoding into per-step samples.
//
// Words are unsigned 32-bit little-endian cycle counters packed from a tile's `file_offset`. With
// boundary samples a tile of n steps records n + 1 words, word i starting step i and word i + 1
// ending it (adjacent steps share a timestamp); without, it records a (start, end) pair per step.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <span>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/range.hpp"
#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile/profile_table.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

// Bytes [start, end) of a host result.
using ByteRange = quarn::Range<std::uint64_t>;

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

// The samples of one tile as columns: sample i measures row `rows[i]` of `steps` from
// `start_cycles[i]` to `end_cycles[i]`. The table is shared with the layout it was decoded from,
// not copied.
struct ColumnarTileProfile {
  std::uint32_t physical_tile{};
  std::shared_ptr<const ProfileTable> steps;
  std::vector<std::uint32_t> rows;
  std::vector<std::uint32_t> start_cycles;
  std::vector<std::uint32_t> end_cycles;

  [[nodiscard]] std::size_t size() const noexcept { return rows.size(); }
  // Sample `i` as a record. REQUIRES: `i` < size().
  [[nodiscard]] quarn_package::CycleSample sample(std::size_t i) const;

  // Equal when physical tiles and samples (steps and cycles) are equal.
  friend bool operator==(const ColumnarTileProfile& left, const ColumnarTileProfile& right);
};

// A decoded profile as columns: what `ProfileReport` holds, without a copy of any step.
struct ColumnarProfileReport {
  std::uint64_t clock_hz{};
  std::vector<ColumnarTileProfile> tiles;

  // The same report as records, and a report's records as columns.
  [[nodiscard]] quarn_package::ProfileReport records() const;
  [[nodiscard]] static ColumnarProfileReport from_records(
      const quarn_package::ProfileReport& report);

  friend bool operator==(const ColumnarProfileReport&, const ColumnarProfileReport&) = default;
};

struct ColumnarTileLayout {
  std::uint32_t physical_tile{};
  std::uint64_t file_offset{};
  // Never null.
  std::shared_ptr<ProfileTable> steps = std::make_shared<ProfileTable>();
  bool boundary_samples = false;

  friend bool operator==(const ColumnarTileLayout& left, const ColumnarTileLayout& right) {
    return left.physical_tile == right.physical_tile && left.file_offset == right.file_offset &&
           *left.steps == *right.steps && left.boundary_samples == right.boundary_samples;
  }
};

// A `ProfileLayout` whose tiles hold their steps as tables.
struct ColumnarProfileLayout {
  std::uint64_t output_offset{};
  std::vector<ColumnarTileLayout> tiles;

  // `ProfileLayout::decode`, with the same checks, failures and cycles; each tile's samples refer
  // to the rows of its table, one sample per row in order.
  [[nodiscard]] Result<ColumnarProfileReport> decode(std::span<const std::uint8_t> output,
                                                     std::uint64_t clock_hz,
                                                     unsigned threads = hardware_threads()) const;
  // Where each tile's words lie in a host result of `result_size` bytes, in tile order, checked
  // and failing as `decode` checks them: all a reader of a large result file needs to read.
  [[nodiscard]] Result<std::vector<ByteRange>> tile_ranges(std::uint64_t result_size) const;
  // `decode` from each tile's words alone, `words[t]` holding the bytes of `tile_ranges()[t]`.
  // REQUIRES: one span per tile, each as long as its range (else std::logic_error).
  [[nodiscard]] ColumnarProfileReport decode_words(
      std::span<const std::span<const std::uint8_t>> words, std::uint64_t clock_hz,
      unsigned threads = hardware_threads()) const;

  [[nodiscard]] ProfileLayout records() const;
  [[nodiscard]] static ColumnarProfileLayout from_records(const ProfileLayout& layout);

  friend bool operator==(const ColumnarProfileLayout&, const ColumnarProfileLayout&) = default;
};

std::ostream& operator<<(std::ostream& out, const ColumnarProfileReport& report);
std::ostream& operator<<(std::ostream& out, const ColumnarProfileLayout& layout);

}  // namespace quarn_runtime
