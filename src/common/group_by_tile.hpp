#pragma once

// Items grouped by the tile they belong to, built on worker threads with the order of a serial
// pass: a counting sort over contiguous shares of the items.

#include <algorithm>
#include <cstddef>
#include <span>
#include <utility>
#include <vector>

#include "parallel_for_tiles.hpp"

namespace quarn::detail {

struct TileGroups {
  // The items of tile t are `items[offsets[t]]` up to `items[offsets[t + 1]]`.
  std::vector<std::size_t> offsets;
  std::vector<std::size_t> items;

  [[nodiscard]] std::span<const std::size_t> of(std::size_t tile) const {
    return std::span(items).subspan(offsets[tile], offsets[tile + 1] - offsets[tile]);
  }
};

// The indices [0, `count`) grouped by `tile_of(index)`, each tile's indices ascending; an index
// whose tile is not below `tile_count` is left out. Counts and places on up to `threads`
// threads.
template <class TileOf>
[[nodiscard]] TileGroups group_by_tile(std::size_t count, std::size_t tile_count, unsigned threads,
                                       const TileOf& tile_of) {
  const std::size_t shares = std::clamp<std::size_t>(threads, 1, std::max<std::size_t>(count, 1));
  const auto share_begin = [&](std::size_t share) { return count * share / shares; };
  // Per share and tile: first the number of items, then the position of the share's next item.
  std::vector<std::vector<std::size_t>> cursors(shares, std::vector<std::size_t>(tile_count));
  parallel_for_tiles(shares, threads, [&](std::size_t share) {
    auto& counts = cursors[share];
    for (std::size_t i = share_begin(share); i < share_begin(share + 1); ++i) {
      const std::size_t tile = tile_of(i);
      if (tile < tile_count) ++counts[tile];
    }
  });
  TileGroups groups{.offsets = std::vector<std::size_t>(tile_count + 1)};
  for (std::size_t tile = 0; tile < tile_count; ++tile) {
    std::size_t next = groups.offsets[tile];
    for (auto& counts : cursors) next += std::exchange(counts[tile], next);
    groups.offsets[tile + 1] = next;
  }
  groups.items.resize(groups.offsets.back());
  parallel_for_tiles(shares, threads, [&](std::size_t share) {
    auto& positions = cursors[share];
    for (std::size_t i = share_begin(share); i < share_begin(share + 1); ++i) {
      const std::size_t tile = tile_of(i);
      if (tile < tile_count) groups.items[positions[tile]++] = i;
    }
  });
  return groups;
}

}  // namespace quarn::detail
