#pragma once

// ASCII pictures of tile memory for failure messages of packer tests: addresses down, phases
// across, one letter per allocation, so a wrong layout can be seen rather than read off a list
// of addresses. For example, tensor 1 at [0x100,0x140) in phases [0,2), tensor 2 at
// [0x120,0x180) in phases [1,3) and a resident tensor 3 at [0x200,0x220) draw as
//
//   tile 0
//            phase 012
//   [0x100,0x120)  aa.
//   [0x120,0x140)  a*b
//   [0x140,0x180)  .bb
//   [0x180,0x200)  ...
//   [0x200,0x220)  ccc
//   a: tensor 1 [0x100,0x140) phases [0,2) Home
//   b: tensor 2 [0x120,0x180) phases [1,3) Home
//   c: tensor 3 [0x200,0x220) phases [0,end) Home
//
// Rows are the bands between consecutive allocation boundaries; '*' marks bytes that several
// allocations hold in a phase (an alias inside its home shows as '*' too), '.' free bytes.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/compiler/schedule.hpp"
#include "quarn/range.hpp"

namespace quarn_testing {

namespace tile_memory_map_detail {

// At most this many phase columns are drawn; later phases are cut off, and the title says so.
constexpr std::uint64_t MAX_COLUMNS = 64;
constexpr std::string_view LABELS =
    "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// Bytes [start, end) held in phases [from, until); end may pass 2^32.
struct Block {
  std::uint64_t start;
  std::uint64_t end;
  std::uint64_t from;
  std::uint64_t until;
  std::string legend;
};

inline std::string hex_range(std::uint64_t start, std::uint64_t end) {
  std::ostringstream out;
  out << std::hex << "[0x" << start << ",0x" << end << ")";
  return out.str();
}

inline char label(std::size_t index) {
  return index < LABELS.size() ? LABELS[index] : '?';
}

// The picture of `blocks` over phases [0, phases), with `title` above the bands.
inline std::string draw(std::string_view title, const std::vector<Block>& blocks,
                        std::uint64_t phases, bool phase_header) {
  std::vector<std::uint64_t> bounds;
  for (const auto& block : blocks) {
    if (block.start >= block.end) continue;
    bounds.push_back(block.start);
    bounds.push_back(block.end);
  }
  std::ranges::sort(bounds);
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());

  const std::uint64_t columns = std::min(phases, MAX_COLUMNS);
  std::vector<std::string> bands;
  std::size_t width = 6;  // "phase "
  for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
    bands.push_back(hex_range(bounds[i], bounds[i + 1]));
    width = std::max(width, bands.back().size());
  }
  // The title has a line of its own, so that a prefix (a failure trace) keeps columns aligned.
  std::ostringstream out;
  out << title << '\n';
  const std::size_t indent = width + 2;
  if (phase_header) {
    out << std::string(indent - 6, ' ') << "phase ";
    for (std::uint64_t phase = 0; phase < columns; ++phase) out << phase % 10;
    if (columns < phases) out << " (phases from " << columns << " not drawn)";
    out << '\n';
  }
  for (std::size_t i = 0; i < bands.size(); ++i) {
    out << bands[i] << std::string(indent - bands[i].size(), ' ');
    for (std::uint64_t phase = 0; phase < columns; ++phase) {
      char cell = '.';
      for (std::size_t b = 0; b < blocks.size(); ++b) {
        const auto& block = blocks[b];
        const bool holds = block.start <= bounds[i] && bounds[i + 1] <= block.end &&
                           block.from <= phase && phase < block.until;
        if (holds) cell = cell == '.' ? label(b) : '*';
      }
      out << cell;
    }
    out << '\n';
  }
  for (std::size_t b = 0; b < blocks.size(); ++b)
    out << label(b) << ": " << blocks[b].legend << '\n';
  return out.str();
}

}  // namespace tile_memory_map_detail

// The allocations of `tile` in `allocations`, in their order, drawn over the phases up to the
// last finite end of a live range; a resident allocation reaches the last column.
inline std::string tile_memory_map(std::span<const quarn_compiler::Allocation> allocations,
                                   std::uint16_t tile) {
  using namespace tile_memory_map_detail;
  std::vector<Block> blocks;
  std::uint64_t phases = 1;
  for (const auto& allocation : allocations) {
    if (allocation.tile != tile) continue;
    const bool resident = allocation.live_until == quarn_compiler::LIVE_TO_END;
    phases = std::max(phases, resident ? allocation.live_from + 1 : allocation.live_until);
    const std::uint64_t end = std::uint64_t{allocation.address} + allocation.size;
    std::ostringstream legend;
    legend << "tensor " << allocation.tensor.index << ' ' << hex_range(allocation.address, end)
           << " phases [" << allocation.live_from << ',';
    if (resident) {
      legend << "end";
    } else {
      legend << allocation.live_until;
    }
    legend << ") " << allocation.kind;
    blocks.push_back({.start = allocation.address,
                      .end = end,
                      .from = allocation.live_from,
                      .until = allocation.live_until,
                      .legend = legend.str()});
  }
  return draw("tile " + std::to_string(tile), blocks, phases, true);
}

// `tile_memory_map` of every tile holding one of `allocations`, in tile order.
inline std::string tile_memory_maps(std::span<const quarn_compiler::Allocation> allocations) {
  std::vector<std::uint16_t> tiles;
  for (const auto& allocation : allocations) tiles.push_back(allocation.tile);
  std::ranges::sort(tiles);
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  std::string maps;
  for (const auto tile : tiles) maps += tile_memory_map(allocations, tile);
  return maps;
}

// Address ranges without phases (occupied lists, free gaps) drawn in one column.
inline std::string address_map(std::span<const quarn::AddressRange> ranges) {
  using namespace tile_memory_map_detail;
  std::vector<Block> blocks;
  for (const auto& range : ranges) {
    blocks.push_back({.start = range.start,
                      .end = range.end,
                      .from = 0,
                      .until = 1,
                      .legend = hex_range(range.start, range.end)});
  }
  return draw("address", blocks, 1, false);
}

// Empty when both lists place the same allocations on every tile; otherwise both pictures of
// the first tile where they differ, to print beside a failed comparison.
inline std::string first_layout_difference(std::span<const quarn_compiler::Allocation> actual,
                                           std::span<const quarn_compiler::Allocation> expected) {
  std::vector<std::uint16_t> tiles;
  for (const auto& allocation : actual) tiles.push_back(allocation.tile);
  for (const auto& allocation : expected) tiles.push_back(allocation.tile);
  std::ranges::sort(tiles);
  tiles.erase(std::unique(tiles.begin(), tiles.end()), tiles.end());
  const auto on = [](std::span<const quarn_compiler::Allocation> list, std::uint16_t tile) {
    std::vector<quarn_compiler::Allocation> kept;
    for (const auto& allocation : list) {
      if (allocation.tile == tile) kept.push_back(allocation);
    }
    return kept;
  };
  for (const auto tile : tiles) {
    if (on(actual, tile) == on(expected, tile)) continue;
    return "actual layout:\n" + tile_memory_map(actual, tile) + "expected layout:\n" +
           tile_memory_map(expected, tile);
  }
  return {};
}

}  // namespace quarn_testing
