/*
 * Turns a memory profile into per-tile peaks, then into the text table memory-profile prints.
 * tile_peaks maps each tile through quarn_io::memory_peak, in profile order. peak_table ranks that
 * list by bytes, keeps the first top rows and gives each category that any kept row uses its own
 * column.
 */
#include "memory_peaks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "command.hpp"
#include "quarn/io/memory_peak.hpp"

namespace quarn_cli {

std::vector<TilePeak> tile_peaks(const quarn_package::memory_profile::MemoryProfile& profile) {
  std::vector<TilePeak> peaks;
  peaks.reserve(profile.tiles.size());
  for (const auto& tile : profile.tiles) {
    auto peak = quarn_io::memory_peak(tile);
    peaks.push_back({.logical_tile = tile.logical_tile,
                     .physical_tile = tile.physical_tile,
                     .bytes = peak.bytes,
                     .phase = peak.phase,
                     .by_category = std::move(peak.by_category)});
  }
  return peaks;
}

std::string peak_table(std::vector<TilePeak> peaks, std::size_t top, std::size_t tile_count) {
  // The sort is stable, so tiles with equal peaks keep their incoming order; with tile_peaks'
  // output, that is profile order.
  std::ranges::stable_sort(
      peaks, [](const TilePeak& left, const TilePeak& right) { return left.bytes > right.bytes; });
  if (peaks.size() > top) peaks.resize(top);
  // Only the kept rows' categories become columns; the set orders them by name and merges
  // duplicates.
  std::set<std::string> categories;
  for (const auto& peak : peaks) {
    for (const auto& [category, bytes] : peak.by_category) categories.insert(category);
  }
  std::string table =
      fmt::format("peak bytes in use, top {} of {} tiles\n", peaks.size(), grouped(tile_count));
  table += fmt::format("{:>6} {:>8} {:>10} {:>7}", "tile", "physical", "peak", "phase");
  for (const auto& category : categories) table += fmt::format(" {:>16}", category);
  table += '\n';
  for (const auto& peak : peaks) {
    table += fmt::format("{:>6} {:>8} {:>10} {:>7}", peak.logical_tile, peak.physical_tile,
                         grouped(peak.bytes), peak.phase);
    for (const auto& category : categories) {
      const auto found = peak.by_category.find(category);
      // A row lacking a category that another row has shows 0 in that column.
      table += fmt::format(" {:>16}", grouped(found == peak.by_category.end() ? 0 : found->second));
    }
    table += '\n';
  }
  return table;
}

}  // namespace quarn_cli
