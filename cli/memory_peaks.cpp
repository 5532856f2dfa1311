#include "memory_peaks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "command.hpp"

namespace quarn_cli {
namespace {

using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// Bytes in use in `phase`, by category, walking the regions in address order.
std::map<std::string, std::uint64_t> in_use(const std::vector<const MemoryRegion*>& by_address,
                                            std::uint64_t phase, std::uint64_t& total) {
  std::map<std::string, std::uint64_t> by_category;
  std::uint64_t covered = 0;
  total = 0;
  for (const MemoryRegion* region : by_address) {
    if (region->live_from > phase || phase >= region->live_until) continue;
    const std::uint64_t start = std::max<std::uint64_t>(region->address, covered);
    const std::uint64_t end = std::uint64_t{region->address} + region->size;
    if (end <= start) continue;
    by_category[region->category] += end - start;
    total += end - start;
    covered = end;
  }
  return by_category;
}

TilePeak peak_of(const TileMemory& tile) {
  TilePeak peak{.logical_tile = tile.logical_tile, .physical_tile = tile.physical_tile};
  std::vector<const MemoryRegion*> by_address;
  std::set<std::uint64_t> starts;
  for (const auto& region : tile.regions) {
    by_address.push_back(&region);
    starts.insert(region.live_from);
  }
  std::ranges::stable_sort(by_address, {}, [](const MemoryRegion* region) {
    return region->address;
  });
  // The union only grows when a region starts, so the first peak is at some region's start.
  for (const std::uint64_t phase : starts) {
    std::uint64_t total = 0;
    auto by_category = in_use(by_address, phase, total);
    if (total > peak.bytes) {
      peak.bytes = total;
      peak.phase = phase;
      peak.by_category = std::move(by_category);
    }
  }
  return peak;
}

}  // namespace

std::vector<TilePeak> tile_peaks(const quarn_package::memory_profile::MemoryProfile& profile) {
  std::vector<TilePeak> peaks;
  peaks.reserve(profile.tiles.size());
  for (const auto& tile : profile.tiles) peaks.push_back(peak_of(tile));
  return peaks;
}

std::string peak_table(std::vector<TilePeak> peaks, std::size_t top, std::size_t tile_count) {
  std::ranges::stable_sort(peaks, [](const TilePeak& left, const TilePeak& right) {
    return left.bytes > right.bytes;
  });
  if (peaks.size() > top) peaks.resize(top);
  std::set<std::string> categories;
  for (const auto& peak : peaks) {
    for (const auto& [category, bytes] : peak.by_category) categories.insert(category);
  }
  std::string table = fmt::format("peak bytes in use, top {} of {} tiles\n", peaks.size(),
                                  grouped(tile_count));
  table += fmt::format("{:>6} {:>8} {:>10} {:>7}", "tile", "physical", "peak", "phase");
  for (const auto& category : categories) table += fmt::format(" {:>16}", category);
  table += '\n';
  for (const auto& peak : peaks) {
    table += fmt::format("{:>6} {:>8} {:>10} {:>7}", peak.logical_tile, peak.physical_tile,
                         grouped(peak.bytes), peak.phase);
    for (const auto& category : categories) {
      const auto found = peak.by_category.find(category);
      table += fmt::format(" {:>16}", grouped(found == peak.by_category.end() ? 0 : found->second));
    }
    table += '\n';
  }
  return table;
}

}  // namespace quarn_cli
