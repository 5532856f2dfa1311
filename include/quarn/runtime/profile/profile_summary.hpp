#pragma once

// What a decoded profile says about where the cycles went: per semantic region and per kernel,
// per tile, and per phase the tile that everyone else waits for.
//
// A sample's cycles are `end_cycle - start_cycle` modulo 2^32: the counters are 32 bits wide and
// wrap. Tiles' counters are not one clock, so tiles are compared by the work they did, never by
// their timestamps. A tile's work in a phase is the sum of the cycles of its samples there that
// are not synchronization (idle steps included); the critical tile of a phase is the one with the
// most work, ties going to the lowest physical tile, and it keeps the median tile waiting for its
// work minus the median tile's work.
//
// Medians and 95th percentiles are by nearest rank: of n values, the ceil(p * n)-th smallest, so
// the median of four values is the second. Sums over several tiles saturate at 2^64 - 1; a tile's
// own sums cannot overflow, as its samples are fewer than 2^32.

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarn/runtime/error.hpp"
#include "quarn/runtime/profile/profile_decoding.hpp"
#include "quarn/runtime/threads.hpp"

namespace quarn_runtime {

// The metadata entry that names a step's semantic region.
inline constexpr std::string_view SEMANTIC_REGION_METADATA = "semantic_region";

// Minimum, median, 95th percentile and maximum of some tiles' cycles.
struct CycleSpread {
  std::uint64_t min{};
  std::uint64_t median{};
  std::uint64_t p95{};
  std::uint64_t max{};

  friend bool operator==(const CycleSpread&, const CycleSpread&) = default;
};

// The samples of one semantic region or one kernel, over every tile.
struct ProfileGroupSummary {
  // "" for samples without a region, or without a kernel.
  std::string name;
  std::uint64_t samples{};
  std::uint64_t cycles{};
  // Cycles of the longest tile in this group: over the longest tile's total, its share.
  std::uint64_t longest_tile_cycles{};
  // Tiles with at least one sample here, and the spread of their cycles here.
  std::uint64_t tiles{};
  CycleSpread tile_cycles;

  friend bool operator==(const ProfileGroupSummary&, const ProfileGroupSummary&) = default;
};

struct TileCycleSummary {
  std::uint32_t physical_tile{};
  std::uint64_t samples{};
  std::uint64_t compute_cycles{};
  std::uint64_t exchange_cycles{};
  std::uint64_t synchronization_cycles{};
  std::uint64_t idle_cycles{};
  std::uint64_t idle_samples{};
  // Every sample's cycles: the four kinds' cycles together.
  std::uint64_t total_cycles{};

  friend bool operator==(const TileCycleSummary&, const TileCycleSummary&) = default;
};

// The tile that the others wait for in one phase.
struct PhaseCriticalTile {
  std::uint32_t phase{};
  // Tiles with at least one sample in the phase; the median is theirs.
  std::uint64_t tiles{};
  std::uint32_t critical_tile{};
  std::uint64_t work_cycles{};
  std::uint64_t median_work_cycles{};

  // What the critical tile keeps the median tile waiting.
  [[nodiscard]] std::uint64_t waiting_cycles() const noexcept {
    return work_cycles - median_work_cycles;
  }

  friend bool operator==(const PhaseCriticalTile&, const PhaseCriticalTile&) = default;
};

// A tile that is critical in at least one phase, over the whole run.
struct CriticalTileSummary {
  std::uint32_t physical_tile{};
  // Phases in which it is the critical tile, and what it keeps the median tile waiting in them.
  std::uint64_t phases{};
  std::uint64_t waiting_cycles{};

  friend bool operator==(const CriticalTileSummary&, const CriticalTileSummary&) = default;
};

struct ProfileSummary {
  std::uint64_t clock_hz{};
  std::uint64_t samples{};
  std::uint64_t total_cycles{};
  // The tile with the most cycles (ties: the lowest physical tile); none without tiles.
  std::optional<std::uint32_t> longest_tile;
  std::uint64_t longest_tile_cycles{};
  // The median of every tile's total cycles.
  std::uint64_t median_tile_cycles{};
  // By cycles, most first, ties by name in byte order.
  std::vector<ProfileGroupSummary> regions;
  std::vector<ProfileGroupSummary> kernels;
  // In the report's order.
  std::vector<TileCycleSummary> tiles;
  // Every phase that has a sample, in ascending order.
  std::vector<PhaseCriticalTile> phases;
  // By phases, most first, then by waiting cycles, most first, then by physical tile.
  std::vector<CriticalTileSummary> critical_tiles;

  friend bool operator==(const ProfileSummary&, const ProfileSummary&) = default;
};

// Checks what a summary relies on, failing with the first fault in this order: for each tile in
// report order, "tile {} of the report is physical tile {}, outside the 1472-tile device" or
// "physical tile {} is named twice, by tiles {} and {} of the report"; then for each tile in report
// order, named by its position in `report.tiles` and its physical tile, "tile {} (physical {}) has
// no step table", "tile {} (physical {}) has {} rows, {} start cycles and {} end cycles",
// "tile {} (physical {}) has {} samples, more than 4294967295",
// "tile {} (physical {}), sample {}: row {} is past the {} rows of its table",
// "tile {} (physical {}), sample {}: step kind {} is not a kind of step" or
// "tile {} (physical {}), sample {}: phase {} comes after phase {} of sample {}" (phases never go
// back within a tile). The same first fault on every thread count.
[[nodiscard]] Result<void> check_profile_report(const ColumnarProfileReport& report,
                                                unsigned threads = hardware_threads());

// The summary of `report`, after `check_profile_report` and with its failures; nothing is
// summarised from a report that fails. Tiles are summarised on up to `threads` threads (1 runs
// inline); the result is the same on every thread count. An empty report summarises to nothing.
[[nodiscard]] Result<ProfileSummary> summarize_profile(const ColumnarProfileReport& report,
                                                       unsigned threads = hardware_threads());

// The value at nearest rank `percent` of `values` (the ceil(percent * n / 100)-th smallest, at
// least the first), reordering them; 0 for no values. REQUIRES: `percent` <= 100.
[[nodiscard]] std::uint64_t nearest_rank(std::span<std::uint64_t> values, std::uint32_t percent);

std::ostream& operator<<(std::ostream& out, const CycleSpread& spread);
std::ostream& operator<<(std::ostream& out, const ProfileGroupSummary& group);
std::ostream& operator<<(std::ostream& out, const TileCycleSummary& tile);
std::ostream& operator<<(std::ostream& out, const PhaseCriticalTile& phase);
std::ostream& operator<<(std::ostream& out, const CriticalTileSummary& tile);
std::ostream& operator<<(std::ostream& out, const ProfileSummary& summary);

}  // namespace quarn_runtime
