#pragma once

// The samples of one tile as columns, for the writers that take a decoded profile either way.

#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"

namespace quarn_io::detail {

// The samples of `tile` as columns over a table of their steps, one row per sample in order.
[[nodiscard]] quarn_runtime::ColumnarTileProfile tile_columns(
    const quarn_package::TileProfile& tile);

// Throws std::logic_error unless `tile` has one row and two cycles per sample and every row is a
// row of its table: what a writer checks before it reads a tile it was handed.
void check_columns(const quarn_runtime::ColumnarTileProfile& tile);

}  // namespace quarn_io::detail
