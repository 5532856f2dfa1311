/*
 * Makes one pass over every sample of every tile. The pass sums each tile's cycles by step kind
 * and collects (samples, cycles) per report tile under the region name and the kernel name, plus
 * non-synchronization work per phase and tile. Totals and these maps then give the longest and
 * median tile, region and kernel groups ranked by cycles, and each phase's critical tile. Critical
 * tiles are then ranked by how many phases they lead. Ordered maps and explicit tie-breaks make
 * the output independent of hash order.
 */
#pragma once

// A profile summary by its definition, from a report of records: every figure summed sample by
// sample into ordered maps, percentiles read from fully sorted lists. Costs O(s log s) for s
// samples. REQUIRES: a report that `quarn_runtime::check_profile_report` accepts.

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "quarn/package.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"

namespace quarn_reference {

namespace detail {

// The ceil(percent * n / 100)-th smallest of `sorted`, at least the first.
inline std::uint64_t rank_of_sorted(const std::vector<std::uint64_t>& sorted,
                                    std::uint64_t percent) {
  // An empty list yields 0.
  if (sorted.empty()) return 0;
  // The rank is rounded up and never falls below the first element. For example, p95 of 10 values
  // gives rank (950 + 99) / 100 = 10, the largest, and the median of 3 values gives rank 2.
  const std::uint64_t rank = std::max<std::uint64_t>(1, (percent * sorted.size() + 99) / 100);
  return sorted[rank - 1];
}

// Builds one summary per name across tiles, then ranks them.
inline std::vector<quarn_runtime::ProfileGroupSummary> groups(
    const std::map<std::string, std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>>>&
        by_name,
    std::size_t longest) {
  std::vector<quarn_runtime::ProfileGroupSummary> result;
  // Every inner map has at least one tile, because entries are only created per sample; this keeps
  // `front` and `back` valid.
  for (const auto& [name, by_tile] : by_name) {
    quarn_runtime::ProfileGroupSummary group{.name = name};
    std::vector<std::uint64_t> cycles;
    for (const auto& [tile, sums] : by_tile) {
      group.samples += sums.first;
      group.cycles += sums.second;
      cycles.push_back(sums.second);
      // `longest_tile_cycles` keeps its default when the longest tile has no samples under this
      // name, or when `longest` is the no-tile sentinel.
      if (tile == longest) group.longest_tile_cycles = sums.second;
    }
    std::ranges::sort(cycles);
    group.tiles = cycles.size();
    group.tile_cycles = {.min = cycles.front(),
                         .median = rank_of_sorted(cycles, 50),
                         .p95 = rank_of_sorted(cycles, 95),
                         .max = cycles.back()};
    result.push_back(std::move(group));
  }
  // Groups are ordered by descending cycles, with ties broken by ascending name.
  std::ranges::sort(result, [](const auto& left, const auto& right) {
    if (left.cycles != right.cycles) return left.cycles > right.cycles;
    return left.name < right.name;
  });
  return result;
}

}  // namespace detail

inline quarn_runtime::ProfileSummary profile_summary(const quarn_package::ProfileReport& report) {
  using quarn_package::ProfileStepKind;
  quarn_runtime::ProfileSummary summary{.clock_hz = report.clock_hz};
  // name -> report tile index -> (samples, cycles)
  std::map<std::string, std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>>> regions;
  std::map<std::string, std::map<std::size_t, std::pair<std::uint64_t, std::uint64_t>>> kernels;
  // phase -> report tile index -> work
  std::map<std::uint32_t, std::map<std::size_t, std::uint64_t>> work;

  for (std::size_t t = 0; t < report.tiles.size(); ++t) {
    const auto& tile = report.tiles[t];
    quarn_runtime::TileCycleSummary sums{.physical_tile = tile.physical_tile};
    for (const auto& sample : tile.samples) {
      // Elapsed cycles are the difference modulo 2^32, so start 4294967290 and end 6 give 12.
      const std::uint64_t cycles =
          static_cast<std::uint32_t>(sample.end_cycle - sample.start_cycle);
      const auto& step = sample.step;
      ++sums.samples;
      sums.total_cycles += cycles;
      if (step.kind == ProfileStepKind::Compute) sums.compute_cycles += cycles;
      if (step.kind == ProfileStepKind::Exchange) sums.exchange_cycles += cycles;
      if (step.kind == ProfileStepKind::Synchronization) sums.synchronization_cycles += cycles;
      if (step.kind == ProfileStepKind::Idle) {
        sums.idle_cycles += cycles;
        ++sums.idle_samples;
      }
      // A sample without the region entry is counted under an empty name; if the entry appears
      // more than once, the last one wins.
      std::string region;
      for (const auto& entry : step.metadata) {
        if (entry.name == quarn_runtime::SEMANTIC_REGION_METADATA) region = entry.value;
      }
      auto& in_region = regions[region][t];
      ++in_region.first;
      in_region.second += cycles;
      auto& in_kernel = kernels[step.kernel][t];
      ++in_kernel.first;
      in_kernel.second += cycles;
      // The work entry is created even for synchronization samples, so the phase still counts that
      // tile, but only non-synchronization cycles add to its work.
      auto& phase_work = work[step.phase][t];
      if (step.kind != ProfileStepKind::Synchronization) phase_work += cycles;
    }
    summary.samples += sums.samples;
    summary.total_cycles += sums.total_cycles;
    summary.tiles.push_back(sums);
  }

  // `report.tiles.size()` serves as the "none chosen yet" sentinel, and it is also what `groups`
  // receives when there are no tiles.
  std::size_t longest = report.tiles.size();
  std::vector<std::uint64_t> totals;
  for (std::size_t t = 0; t < summary.tiles.size(); ++t) {
    const auto& tile = summary.tiles[t];
    totals.push_back(tile.total_cycles);
    // A tie on total cycles goes to the lower physical tile number.
    if (longest == report.tiles.size() || tile.total_cycles > summary.tiles[longest].total_cycles ||
        (tile.total_cycles == summary.tiles[longest].total_cycles &&
         tile.physical_tile < summary.tiles[longest].physical_tile)) {
      longest = t;
    }
  }
  // With no tiles, the longest-tile fields keep their defaults.
  if (longest < summary.tiles.size()) {
    summary.longest_tile = summary.tiles[longest].physical_tile;
    summary.longest_tile_cycles = summary.tiles[longest].total_cycles;
  }
  std::ranges::sort(totals);
  summary.median_tile_cycles = detail::rank_of_sorted(totals, 50);
  summary.regions = detail::groups(regions, longest);
  summary.kernels = detail::groups(kernels, longest);

  std::map<std::uint32_t, quarn_runtime::CriticalTileSummary> critical;
  for (const auto& [phase, by_tile] : work) {
    // `tiles` counts the tiles that have any sample in this phase.
    quarn_runtime::PhaseCriticalTile entry{.phase = phase, .tiles = by_tile.size()};
    std::vector<std::uint64_t> works;
    bool first = true;
    for (const auto& [t, cycles] : by_tile) {
      works.push_back(cycles);
      const std::uint32_t physical = report.tiles[t].physical_tile;
      // The critical tile has the most work, with ties going to the lower physical tile.
      if (first || cycles > entry.work_cycles ||
          (cycles == entry.work_cycles && physical < entry.critical_tile)) {
        entry.critical_tile = physical;
        entry.work_cycles = cycles;
      }
      first = false;
    }
    std::ranges::sort(works);
    entry.median_work_cycles = detail::rank_of_sorted(works, 50);
    summary.phases.push_back(entry);
    auto& tile = critical[entry.critical_tile];
    tile.physical_tile = entry.critical_tile;
    ++tile.phases;
    // The critical tile's work is the maximum, so it is at least the median and the subtraction
    // cannot underflow; works 10, 30, 50 give 50 − 30 = 20 waiting cycles.
    tile.waiting_cycles += entry.work_cycles - entry.median_work_cycles;
  }
  for (const auto& [physical, tile] : critical) summary.critical_tiles.push_back(tile);
  // Tiles are ordered by phases led, then by waiting cycles, both descending, then by ascending
  // physical tile.
  std::ranges::sort(summary.critical_tiles, [](const auto& left, const auto& right) {
    if (left.phases != right.phases) return left.phases > right.phases;
    if (left.waiting_cycles != right.waiting_cycles)
      return left.waiting_cycles > right.waiting_cycles;
    return left.physical_tile < right.physical_tile;
  });
  return summary;
}

}  // namespace quarn_reference
