/*
 * Renders a text table of the tiles with the highest memory peaks. It ranks tile indices by peak
 * bytes and keeps the first `top` of them. It then prints one row per kept tile, with a column for
 * every category that any kept tile reports.
 */
#include "quarn/ops/peak_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <set>
#include <vector>

#include "quarn/io/number_text.hpp"

namespace quarn_ops {

using quarn_io::grouped;

std::string peak_table(const quarn_package::memory_profile::MemoryProfile& profile,
                       std::span<const quarn_runtime::MemoryPeak> peaks, std::size_t top) {
  // Only tiles present in both the profile and the peaks are ranked, and index i pairs
  // profile.tiles[i] with peaks[i].
  std::vector<std::size_t> order(std::min(profile.tiles.size(), peaks.size()));
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Sorts in descending order of peak bytes, and the stable sort keeps lower indices first among
  // equal peaks: peaks 5, 9, 5 give the order 1, 0, 2.
  std::ranges::stable_sort(order, std::greater{},
                           [&](std::size_t tile) { return peaks[tile].bytes; });
  if (order.size() > top) order.resize(top);
  // The set holds each category once and in sorted order, so every row has the same columns; only
  // the kept tiles add categories.
  std::set<std::string> categories;
  for (const std::size_t tile : order) {
    for (const auto& [category, bytes] : peaks[tile].by_category) categories.insert(category);
  }
  // The heading counts the rows shown against every tile of the profile, even those beyond
  // `peaks`.
  std::string table = fmt::format("peak bytes in use, top {} of {} tiles\n", order.size(),
                                  grouped(profile.tiles.size()));
  table += fmt::format("{:>6} {:>8} {:>10} {:>7}", "tile", "physical", "peak", "phase");
  for (const auto& category : categories) table += fmt::format(" {:>16}", category);
  table += '\n';
  for (const std::size_t tile : order) {
    const auto& peak = peaks[tile];
    table += fmt::format("{:>6} {:>8} {:>10} {:>7}", profile.tiles[tile].logical_tile,
                         profile.tiles[tile].physical_tile, grouped(peak.bytes), peak.phase);
    for (const auto& category : categories) {
      const auto found = peak.by_category.find(category);
      // A tile that lacks a category prints 0 in that column.
      table += fmt::format(" {:>16}", grouped(found == peak.by_category.end() ? 0 : found->second));
    }
    table += '\n';
  }
  return table;
}

}  // namespace quarn_ops
