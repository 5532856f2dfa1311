/*
 * Turns the bytes a profiled run writes into per-tile cycle samples, either as records
 * (ProfileReport) or as columns that share each tile's step table. Both decoders first compute and
 * bounds-check every tile's byte range, then slice the output into one word span per tile. They
 * then decode the tiles in parallel, and each worker writes only its own entry of a report sized
 * beforehand. A tile records either one 32-bit counter per step boundary, where consecutive steps
 * share a word, or a start and an end word per step. The records and from_records pairs convert
 * between the two forms, and the columnar forms print through their record form.
 */
#include "quarn/runtime/profile/profile_decoding.hpp"

#include <memory>
#include <ostream>
#include <stdexcept>
#include <tuple>
#include <vector>

#include "common/debug_list.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"

namespace quarn_runtime {

using quarn_package::CycleSample;
using quarn_package::ProfileReport;
using quarn_package::TileProfile;

namespace {

// The little-endian word at byte `at` of `bytes`. REQUIRES: `at` + 4 <= `bytes.size()`.
std::uint32_t read_word(std::span<const std::uint8_t> bytes, std::size_t at) noexcept {
  // Assembles the bytes lowest first, so the result is the same on any host byte order.
  return static_cast<std::uint32_t>(bytes[at]) | static_cast<std::uint32_t>(bytes[at + 1]) << 8U |
         static_cast<std::uint32_t>(bytes[at + 2]) << 16U |
         static_cast<std::uint32_t>(bytes[at + 3]) << 24U;
}

// Where the recorded words of every tile lie in a host result of `result_size` bytes, in order,
// each checked before anything is decoded. `tile_of(i)` gives (step count, file offset, boundary
// samples) of tile i.
template <class TileOf>
Result<std::vector<ByteRange>> tile_ranges_of(std::uint64_t result_size,
                                              std::uint64_t output_offset, std::size_t tiles,
                                              TileOf&& tile_of) {
  // File offsets count from output_offset, so each tile is bounded by the area after it, not by
  // the whole result.
  if (output_offset > result_size) return fail("profile output offset exceeds host result");
  const std::uint64_t area_size = result_size - output_offset;
  std::vector<ByteRange> ranges;
  ranges.reserve(tiles);
  for (std::size_t t = 0; t < tiles; ++t) {
    const auto [steps, file_offset, boundary_samples] = tile_of(t);
    // A boundary tile takes (steps + 1) * 4 bytes and any other tile takes steps * 8, so 3 steps
    // need 16 or 24 bytes. The checked arithmetic turns a huge step count into an error instead of
    // a wrapped size.
    const auto size = boundary_samples
                          ? quarn::checked_add(steps, std::uint64_t{1}).and_then([](auto count) {
                              return quarn::checked_mul(count, std::uint64_t{4});
                            })
                          : quarn::checked_mul(steps, std::uint64_t{8});
    if (!size) return fail("profile sample size overflow");
    const auto end = quarn::checked_add(file_offset, *size);
    // Because end <= area_size and output_offset <= result_size, output_offset + end cannot exceed
    // result_size, so the plain additions below cannot overflow.
    if (!end || *end > area_size) return fail("profile tile range exceeds host result");
    ranges.push_back({.start = output_offset + file_offset, .end = output_offset + *end});
  }
  return ranges;
}

// The bytes of each of `ranges` in `output`. REQUIRES: every range lies in `output`.
std::vector<std::span<const std::uint8_t>> words_in(std::span<const std::uint8_t> output,
                                                    std::span<const ByteRange> ranges) {
  std::vector<std::span<const std::uint8_t>> words;
  words.reserve(ranges.size());
  for (const auto& range : ranges) {
    // The casts to size_t hold because every range was bounded by output.size() when it was made.
    words.push_back(output.subspan(static_cast<std::size_t>(range.start),
                                   static_cast<std::size_t>(range.size())));
  }
  return words;
}

// With boundary samples step i runs from word i to word i + 1; otherwise it owns words 2i and
// 2i + 1. Calls `sample(i, start, end)` for every step.
template <class Sample>
void decode_tile(std::span<const std::uint8_t> words, std::size_t steps, bool boundary_samples,
                 Sample&& sample) {
  // With 3 boundary steps, the words read are at bytes 0/4, 4/8 and 8/12, ending at 16, which is
  // exactly the range size computed for the tile.
  const std::size_t stride = boundary_samples ? 4 : 8;
  for (std::size_t i = 0; i < steps; ++i) {
    sample(i, read_word(words, i * stride), read_word(words, i * stride + 4));
  }
}

}  // namespace

Result<ProfileReport> ProfileLayout::decode(std::span<const std::uint8_t> output,
                                            std::uint64_t clock_hz, unsigned threads) const {
  const auto ranges =
      tile_ranges_of(output.size(), output_offset, tiles.size(), [&](std::size_t t) {
        return std::tuple{std::uint64_t{tiles[t].steps.size()}, tiles[t].file_offset,
                          tiles[t].boundary_samples};
      });
  // A bad range returns before any tile is decoded, so no partly filled report escapes.
  if (!ranges) return std::unexpected(ranges.error());
  const auto words = words_in(output, *ranges);
  // The report is sized before the parallel loop, so each worker writes one existing index and the
  // vector never reallocates under them.
  ProfileReport report{.clock_hz = clock_hz, .tiles = std::vector<TileProfile>(tiles.size())};
  // Each call touches only report.tiles[t] and words[t], so tiles share no written state.
  quarn::detail::parallel_for_tiles(tiles.size(), threads, [&](std::size_t t) {
    const auto& tile = tiles[t];
    auto& profile = report.tiles[t];
    profile.physical_tile = tile.physical_tile;
    profile.samples.reserve(tile.steps.size());
    decode_tile(words[t], tile.steps.size(), tile.boundary_samples,
                [&](std::size_t i, std::uint32_t start, std::uint32_t end) {
                  // Built in place: the step is copied once and not moved again.
                  profile.samples.emplace_back(tile.steps[i], start, end);
                });
  });
  return report;
}

Result<std::vector<ByteRange>> ColumnarProfileLayout::tile_ranges(std::uint64_t result_size) const {
  return tile_ranges_of(result_size, output_offset, tiles.size(), [&](std::size_t t) {
    return std::tuple{std::uint64_t{tiles[t].steps->size()}, tiles[t].file_offset,
                      tiles[t].boundary_samples};
  });
}

Result<ColumnarProfileReport> ColumnarProfileLayout::decode(std::span<const std::uint8_t> output,
                                                            std::uint64_t clock_hz,
                                                            unsigned threads) const {
  // Malformed input here becomes an error; decode_words reports the same faults as exceptions.
  const auto ranges = tile_ranges(output.size());
  if (!ranges) return std::unexpected(ranges.error());
  return decode_words(words_in(output, *ranges), clock_hz, threads);
}

ColumnarProfileReport ColumnarProfileLayout::decode_words(
    std::span<const std::span<const std::uint8_t>> words, std::uint64_t clock_hz,
    unsigned threads) const {
  // Callers may hand decode_words spans they sliced themselves, so it requires one span per tile.
  // It also requires each span to hold exactly (steps + 1) * 4 or steps * 8 bytes, which keeps
  // every read_word inside its span.
  if (words.size() != tiles.size()) {
    throw std::logic_error("profile words are not one range per tile");
  }
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::uint64_t steps = tiles[t].steps->size();
    if (words[t].size() != (tiles[t].boundary_samples ? steps + 1 : 2 * steps) * 4) {
      throw std::logic_error("profile words do not cover their tile's steps");
    }
  }
  ColumnarProfileReport report{.clock_hz = clock_hz,
                               .tiles = std::vector<ColumnarTileProfile>(tiles.size())};
  quarn::detail::parallel_for_tiles(tiles.size(), threads, [&](std::size_t t) {
    const auto& tile = tiles[t];
    auto& profile = report.tiles[t];
    const std::size_t steps = tile.steps->size();
    profile.physical_tile = tile.physical_tile;
    // The tile shares the layout's step table through the pointer instead of copying the steps.
    profile.steps = tile.steps;
    // Sized up front and written by index: the columns of one tile fit the core's caches, so the
    // zero fill costs little and the loop below has no capacity checks.
    profile.rows.resize(steps);
    profile.start_cycles.resize(steps);
    profile.end_cycles.resize(steps);
    decode_tile(words[t], steps, tile.boundary_samples,
                [rows = profile.rows.data(), starts = profile.start_cycles.data(),
                 ends = profile.end_cycles.data()](std::size_t i, std::uint32_t start,
                                                   std::uint32_t end) {
                  // Here rows[i] == i because the table is the layout's own, in step order.
                  rows[i] = static_cast<std::uint32_t>(i);
                  starts[i] = start;
                  ends[i] = end;
                });
  });
  return report;
}

// Resolves the step through rows into the shared table; i must index rows, start_cycles and
// end_cycles.
quarn_package::CycleSample ColumnarTileProfile::sample(std::size_t i) const {
  return {
      .step = (*steps)[rows[i]].step(), .start_cycle = start_cycles[i], .end_cycle = end_cycles[i]};
}

// Cheap field and cycle comparisons run first. Steps are then compared by value through each
// side's own table, so profiles built on different tables can still be equal.
bool operator==(const ColumnarTileProfile& left, const ColumnarTileProfile& right) {
  if (left.physical_tile != right.physical_tile || left.size() != right.size() ||
      left.start_cycles != right.start_cycles || left.end_cycles != right.end_cycles) {
    return false;
  }
  for (std::size_t i = 0; i < left.size(); ++i) {
    if ((*left.steps)[left.rows[i]].step() != (*right.steps)[right.rows[i]].step()) return false;
  }
  return true;
}

ProfileReport ColumnarProfileReport::records() const {
  // Expands every columnar sample into a full record, copying each step out of its table.
  ProfileReport report{.clock_hz = clock_hz, .tiles = {}};
  report.tiles.reserve(tiles.size());
  for (const auto& tile : tiles) {
    auto& records = report.tiles.emplace_back();
    records.physical_tile = tile.physical_tile;
    records.samples.reserve(tile.size());
    for (std::size_t i = 0; i < tile.size(); ++i) records.samples.push_back(tile.sample(i));
  }
  return report;
}

ColumnarProfileReport ColumnarProfileReport::from_records(const ProfileReport& report) {
  ColumnarProfileReport columns{.clock_hz = report.clock_hz, .tiles = {}};
  columns.tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    // Each tile gets a new table with one row per sample, even when samples repeat a step, so
    // rows[i] == i as in decode_words.
    auto steps = std::make_shared<ProfileTable>();
    auto& profile = columns.tiles.emplace_back();
    profile.physical_tile = tile.physical_tile;
    for (const auto& sample : tile.samples) {
      profile.rows.push_back(static_cast<std::uint32_t>(steps->size()));
      steps->append(sample.step);
      profile.start_cycles.push_back(sample.start_cycle);
      profile.end_cycles.push_back(sample.end_cycle);
    }
    profile.steps = std::move(steps);
  }
  return columns;
}

// Copies each table's steps back out into a vector; from_records below wraps each vector in a new
// shared table.
ProfileLayout ColumnarProfileLayout::records() const {
  ProfileLayout layout{.output_offset = output_offset, .tiles = {}};
  layout.tiles.reserve(tiles.size());
  for (const auto& tile : tiles) {
    layout.tiles.push_back({.physical_tile = tile.physical_tile,
                            .file_offset = tile.file_offset,
                            .steps = tile.steps->steps(),
                            .boundary_samples = tile.boundary_samples});
  }
  return layout;
}

ColumnarProfileLayout ColumnarProfileLayout::from_records(const ProfileLayout& layout) {
  ColumnarProfileLayout columns{.output_offset = layout.output_offset, .tiles = {}};
  columns.tiles.reserve(layout.tiles.size());
  for (const auto& tile : layout.tiles) {
    columns.tiles.push_back({.physical_tile = tile.physical_tile,
                             .file_offset = tile.file_offset,
                             .steps = std::make_shared<ProfileTable>(tile.steps),
                             .boundary_samples = tile.boundary_samples});
  }
  return columns;
}

std::ostream& operator<<(std::ostream& out, const ColumnarProfileReport& report) {
  // Both forms print the same text for the same data, because the columnar one prints its records.
  return out << report.records();
}

std::ostream& operator<<(std::ostream& out, const ColumnarProfileLayout& layout) {
  return out << layout.records();
}

std::ostream& operator<<(std::ostream& out, const ProfileTileLayout& tile) {
  out << "ProfileTileLayout { physical_tile: " << tile.physical_tile
      << ", file_offset: " << tile.file_offset << ", steps: ";
  quarn::detail::write_list(out, tile.steps);
  return out << ", boundary_samples: " << (tile.boundary_samples ? "true" : "false") << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileLayout& layout) {
  out << "ProfileLayout { output_offset: " << layout.output_offset << ", tiles: ";
  return quarn::detail::write_list(out, layout.tiles) << " }";
}

}  // namespace quarn_runtime
