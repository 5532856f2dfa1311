#pragma once

// A set of logical tiles written as a list such as "0-7,100": single tiles and inclusive ranges
// separated by commas, as the command's --tiles option takes them.

#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/range.hpp"

namespace quarn_io {

struct TileSelection {
  // Half-open ranges of logical tiles, ascending, neither overlapping nor touching.
  std::vector<quarn::Range<std::uint32_t>> ranges;

  [[nodiscard]] bool contains(std::uint16_t logical_tile) const noexcept;

  friend bool operator==(const TileSelection&, const TileSelection&) = default;
};

std::ostream& operator<<(std::ostream& out, const TileSelection& selection);

// Parses "0-7,100" (spaces around items allowed); items may overlap and come in any order. Fails,
// naming `origin` as the error's file, with "tile selection is empty", "\"{item}\" is not a tile or
// a range of tiles", "tile {} does not fit an unsigned 16-bit tile number" or "tile range
// \"{item}\" ends before it starts".
[[nodiscard]] Result<TileSelection> parse_tile_selection(std::string_view text,
                                                         std::string_view origin = "--tiles");

}  // namespace quarn_io
