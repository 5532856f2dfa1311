/*
 * Converts a package tile profile into columns and checks columnar tiles before a writer reads
 * them. tile_columns appends each sample's step to a fresh shared ProfileTable and records, per
 * sample, the row it was given plus its start and end cycles, so the three columns stay
 * index-aligned. check_columns enforces that alignment and the bounds of every row, throwing
 * std::logic_error.
 */
#include "io/profile_columns.hpp"

#include <fmt/format.h>

#include <memory>
#include <stdexcept>

namespace quarn_io::detail {

quarn_runtime::ColumnarTileProfile tile_columns(const quarn_package::TileProfile& tile) {
  auto steps = std::make_shared<quarn_runtime::ProfileTable>();
  quarn_runtime::ColumnarTileProfile columns{.physical_tile = tile.physical_tile,
                                             .steps = {},
                                             .rows = {},
                                             .start_cycles = {},
                                             .end_cycles = {}};
  columns.rows.reserve(tile.samples.size());
  columns.start_cycles.reserve(tile.samples.size());
  columns.end_cycles.reserve(tile.samples.size());
  for (const auto& sample : tile.samples) {
    // Read before the append, so each sample's row is the index its step lands at, starting from
    // 0.
    columns.rows.push_back(static_cast<std::uint32_t>(steps->size()));
    steps->append(sample.step);
    columns.start_cycles.push_back(sample.start_cycle);
    columns.end_cycles.push_back(sample.end_cycle);
  }
  columns.steps = std::move(steps);
  return columns;
}

void check_columns(const quarn_runtime::ColumnarTileProfile& tile) {
  if (tile.start_cycles.size() != tile.size() || tile.end_cycles.size() != tile.size()) {
    throw std::logic_error(fmt::format(
        "physical tile {} has {} sample rows, {} start cycles and {} end cycles",
        tile.physical_tile, tile.size(), tile.start_cycles.size(), tile.end_cycles.size()));
  }
  // A null table counts as having zero rows, so any sample then fails the row check.
  const std::size_t rows = tile.steps == nullptr ? 0 : tile.steps->size();
  for (std::size_t i = 0; i < tile.size(); ++i) {
    if (tile.rows[i] >= rows) {
      throw std::logic_error(fmt::format("sample {} of physical tile {} refers to row {} of {}", i,
                                         tile.physical_tile, tile.rows[i], rows));
    }
  }
}

}  // namespace quarn_io::detail
