/*
 * Checks a columnar profile report and condenses it into cycle totals per tile, per region, per
 * kernel and per phase, plus the tiles that most often hold up a phase. Both public entry points
 * first reject tiles that fall outside the device or repeat one another. They then walk each
 * tile's samples in parallel, one worker per tile, each writing only its own slot. The first fault
 * in report order wins, so the outcome does not depend on the thread count. Summarising builds one
 * TilePart per tile, then merges those parts serially into groups, phase leaders and the longest
 * tile, and the stream operators print the finished summary.
 */
#include "quarn/runtime/profile/profile_summary.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <ostream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "common/debug_list.hpp"
#include "common/parallel_for_tiles.hpp"
#include "quarn/arithmetic.hpp"
#include "quarn/device.hpp"

namespace quarn_runtime {
namespace {

using quarn::saturating_add;
using quarn::device::VX40_TILE_COUNT;
using quarn_package::ProfileStepKind;

// A tile's sums of at most this many samples of 32-bit cycles fit 64 bits.
constexpr std::size_t MAX_TILE_SAMPLES = std::numeric_limits<std::uint32_t>::max();

// The difference is kept modulo 2^32, so an end counter that wrapped past its start still gives
// the elapsed count: a start of 4294967290 and an end of 6 give 12.
std::uint64_t sample_cycles(const ColumnarTileProfile& tile, std::size_t i) noexcept {
  return static_cast<std::uint32_t>(tile.end_cycles[i] - tile.start_cycles[i]);
}

// The first tile that lies outside the device or repeats an earlier one.
std::optional<Error> check_tile_names(std::span<const ColumnarTileProfile> tiles) {
  // seen maps each physical tile to the report position that named it, so a repeat can name both
  // positions; for example, tiles 0 and 3 both naming physical 7 gives "named twice, by tiles 0
  // and 3".
  constexpr std::size_t UNSEEN = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> seen(VX40_TILE_COUNT, UNSEEN);
  for (std::size_t t = 0; t < tiles.size(); ++t) {
    const std::uint32_t physical = tiles[t].physical_tile;
    if (physical >= VX40_TILE_COUNT) {
      return Error(
          fmt::format("tile {} of the report is physical tile {}, outside the {}-tile device", t,
                      physical, VX40_TILE_COUNT));
    }
    if (seen[physical] != UNSEEN) {
      return Error(fmt::format("physical tile {} is named twice, by tiles {} and {} of the report",
                               physical, seen[physical], t));
    }
    seen[physical] = t;
  }
  return std::nullopt;
}

// Walks the samples of the tile at `position` in its report in order, calling `visit(i, row)` for
// sample i once its row is known to be in its table, of a kind of step, and not in an earlier
// phase than the sample before; returns the first fault instead, naming the tile by its position
// and its physical tile.
template <class Visit>
std::optional<Error> walk_tile(const ColumnarTileProfile& tile, std::size_t position,
                               Visit&& visit) {
  const std::uint32_t physical = tile.physical_tile;
  // The table is tested before anything else, so the visitor, and summarize_tile's lookups in the
  // table, always have one.
  if (!tile.steps) {
    return Error(fmt::format("tile {} (physical {}) has no step table", position, physical));
  }
  // The three columns must be the same length, because sample i reads rows[i], start_cycles[i] and
  // end_cycles[i].
  if (tile.start_cycles.size() != tile.rows.size() || tile.end_cycles.size() != tile.rows.size()) {
    return Error(fmt::format("tile {} (physical {}) has {} rows, {} start cycles and {} end cycles",
                             position, physical, tile.rows.size(), tile.start_cycles.size(),
                             tile.end_cycles.size()));
  }
  if (tile.rows.size() > MAX_TILE_SAMPLES) {
    return Error(fmt::format("tile {} (physical {}) has {} samples, more than {}", position,
                             physical, tile.rows.size(), MAX_TILE_SAMPLES));
  }
  const auto rows = tile.steps->rows();
  // Starting at 0 lets the first sample have any phase. After that, phases may repeat but never
  // fall, so samples of one phase are contiguous within a tile.
  std::uint32_t previous = 0;
  for (std::size_t i = 0; i < tile.rows.size(); ++i) {
    const std::uint32_t index = tile.rows[i];
    if (index >= rows.size()) [[unlikely]] {
      return Error(
          fmt::format("tile {} (physical {}), sample {}: row {} is past the {} rows of its table",
                      position, physical, i, index, rows.size()));
    }
    const ProfileRow& row = rows[index];
    const auto kind = static_cast<std::uint8_t>(row.kind);
    // Kind values above Idle's are refused here, so the switch in summarize_tile only meets kinds
    // up to Idle.
    if (kind > static_cast<std::uint8_t>(ProfileStepKind::Idle)) [[unlikely]] {
      return Error(
          fmt::format("tile {} (physical {}), sample {}: step kind {} is not a kind of step",
                      position, physical, i, kind));
    }
    if (row.phase < previous) [[unlikely]] {
      return Error(fmt::format(
          "tile {} (physical {}), sample {}: phase {} comes after phase {} of sample {}", position,
          physical, i, row.phase, previous, i - 1));
    }
    previous = row.phase;
    visit(i, row);
  }
  return std::nullopt;
}

std::optional<Error> check_tile(const ColumnarTileProfile& tile, std::size_t position) {
  // A no-op visitor gives the checks alone, with the same fault messages that summarising would
  // produce.
  return walk_tile(tile, position, [](std::size_t, const ProfileRow&) {});
}

// The first fault of `report`: names first, then each tile's columns, in report order.
std::optional<Error> check_report(const ColumnarProfileReport& report, unsigned threads) {
  if (auto fault = check_tile_names(report.tiles)) return fault;
  // One slot per tile lets the workers write without sharing. The serial scan after them returns
  // the fault of the lowest position, whatever order the threads finished in.
  std::vector<std::optional<Error>> faults(report.tiles.size());
  quarn::detail::parallel_for_tiles(report.tiles.size(), threads, [&](std::size_t t) {
    faults[t] = check_tile(report.tiles[t], t);
  });
  for (auto& fault : faults) {
    if (fault) return std::move(fault);
  }
  return std::nullopt;
}

// One tile's samples of a region or a kernel.
struct GroupPart {
  std::string name;
  std::uint64_t samples{};
  std::uint64_t cycles{};
};

// work holds one tile's non-synchronization cycles within one phase.
struct PhaseWork {
  std::uint32_t phase{};
  std::uint64_t work{};
};

// What one tile contributes to the summary.
struct TilePart {
  TileCycleSummary cycles;
  // By name, each name once.
  std::vector<GroupPart> regions;
  std::vector<GroupPart> kernels;
  // Ascending.
  std::vector<PhaseWork> phases;
};

// Samples and cycles by a key of one tile: a text id of its table, or an index into texts
// rendered while summarising. Small keys (a table interns a tile's kernels and regions early)
// find their group in a table indexed by key, others in a list and then, past a few of them, a
// hash map.
class GroupCounter {
 public:
  // For a key below DIRECT_KEYS, the found slot is cached in direct_, so later samples with that
  // key skip the search. Other keys search every time. The cached slot stays valid because entries
  // are only ever appended.
  void add(std::uint64_t key, std::uint64_t cycles) {
    std::size_t at = 0;
    if (key < DIRECT_KEYS) {
      at = direct_[key];
      if (at == NONE) at = direct_[key] = static_cast<std::uint32_t>(find_or_add(key));
    } else {
      at = find_or_add(key);
    }
    ++entries_[at].samples;
    entries_[at].cycles += cycles;
  }

  // The groups, named by `name_of(key)`, sorted by name with equal names merged.
  template <class NameOf>
  [[nodiscard]] std::vector<GroupPart> parts(NameOf&& name_of) const {
    std::vector<GroupPart> parts;
    parts.reserve(entries_.size());
    for (const auto& entry : entries_) {
      parts.push_back(
          {.name = name_of(entry.key), .samples = entry.samples, .cycles = entry.cycles});
    }
    // Different keys can render to the same name, such as a text id and a rendered value with
    // equal text, so equal names are merged after sorting. Sums do not depend on the order of the
    // sort.
    std::ranges::sort(parts, {}, &GroupPart::name);
    std::vector<GroupPart> merged;
    merged.reserve(parts.size());
    for (auto& part : parts) {
      if (!merged.empty() && merged.back().name == part.name) {
        merged.back().samples += part.samples;
        merged.back().cycles += part.cycles;
      } else {
        merged.push_back(std::move(part));
      }
    }
    return merged;
  }

 private:
  static constexpr std::size_t LISTED_KEYS = 16;
  static constexpr std::size_t DIRECT_KEYS = 256;
  static constexpr std::uint32_t NONE = std::numeric_limits<std::uint32_t>::max();

  // While index_ is empty, the key is found by a linear scan of entries_. The append that makes
  // the 17th entry builds index_ over all 17, and from then on every lookup goes through the hash
  // map.
  std::size_t find_or_add(std::uint64_t key) {
    if (index_.empty()) {
      for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key == key) return i;
      }
      entries_.push_back({.key = key});
      if (entries_.size() > LISTED_KEYS) {
        for (std::size_t i = 0; i < entries_.size(); ++i) index_.emplace(entries_[i].key, i);
      }
      return entries_.size() - 1;
    }
    // try_emplace stores entries_.size() as the new key's slot before the push_back, so the stored
    // slot is the one that entry will occupy.
    const auto [found, added] = index_.try_emplace(key, entries_.size());
    if (added) entries_.push_back({.key = key});
    return found->second;
  }

  struct Entry {
    std::uint64_t key{};
    std::uint64_t samples{};
    std::uint64_t cycles{};
  };
  std::vector<Entry> entries_;
  std::unordered_map<std::uint64_t, std::size_t> index_;
  // NONE marks a direct_ slot whose key has not yet been seen.
  std::array<std::uint32_t, DIRECT_KEYS> direct_ = filled(NONE);

  static constexpr std::array<std::uint32_t, DIRECT_KEYS> filled(std::uint32_t value) {
    std::array<std::uint32_t, DIRECT_KEYS> array{};
    array.fill(value);
    return array;
  }
};

// Keys of texts rendered from metadata values that are not held as texts: above every text id.
constexpr std::uint64_t RENDERED = std::uint64_t{1} << 32;

// Summarises the tile at `position` in its report into `part`, checking it as it goes; on a fault
// `part` is left unfinished.
std::optional<Error> summarize_tile(const ColumnarTileProfile& tile, std::size_t position,
                                    TilePart& part) {
  TileCycleSummary& sums = part.cycles;
  sums.physical_tile = tile.physical_tile;
  // The sample count is taken before walking, so it is set even when the walk stops on a fault.
  sums.samples = tile.size();

  GroupCounter regions;
  GroupCounter kernels;
  std::vector<std::string> rendered;
  // A table without the name tags no step; rows with the same cells have the same region, so
  // the last row's region is kept at hand.
  const ProfileTable* table = tile.steps.get();
  const std::optional<std::uint32_t> region_name =
      table == nullptr ? std::nullopt : table->texts().find(SEMANTIC_REGION_METADATA);
  // These remember the metadata span of the last row whose region was looked up. A row with the
  // same span reuses region without searching its cells again.
  std::uint32_t cells_begin = 0;
  std::uint32_t cells_count = 0;
  std::uint64_t region = 0;  // the empty text: no region
  bool region_known = false;

  auto fault = walk_tile(tile, position, [&](std::size_t i, const ProfileRow& row) {
    const std::uint64_t cycles = sample_cycles(tile, i);
    switch (row.kind) {
      case ProfileStepKind::Compute:
        sums.compute_cycles += cycles;
        break;
      case ProfileStepKind::Exchange:
        sums.exchange_cycles += cycles;
        break;
      case ProfileStepKind::Synchronization:
        sums.synchronization_cycles += cycles;
        break;
      case ProfileStepKind::Idle:
        sums.idle_cycles += cycles;
        ++sums.idle_samples;
        break;
    }
    sums.total_cycles += cycles;
    // Because walk_tile keeps phases from falling, comparing with the last entry is enough:
    // part.phases gets each phase once, in ascending order.
    if (part.phases.empty() || part.phases.back().phase != row.phase) {
      part.phases.push_back({.phase = row.phase});
    }
    // Synchronization cycles count toward a tile's total but not toward its phase work, so waiting
    // at a barrier does not make a tile look critical.
    if (row.kind != ProfileStepKind::Synchronization) part.phases.back().work += cycles;

    // A table without the region name never enters this block, so every sample keeps region 0.
    if (region_name &&
        (!region_known || row.metadata_begin != cells_begin || row.metadata_count != cells_count)) {
      cells_begin = row.metadata_begin;
      cells_count = row.metadata_count;
      region_known = true;
      region = 0;
      // The last entry of that name counts; tagging appends it last.
      for (std::size_t m = row.metadata_count; m-- > 0;) {
        const MetadataView entry(*table, std::size_t{row.metadata_begin} + m);
        if (entry.name_id() != *region_name) continue;
        if (entry.type() == MetadataType::Text) {
          // A text-typed cell already holds a text id, so number() serves as the key without
          // copying the string.
          region = entry.number();
        } else {
          // Any other type is rendered to a string once per span change. Repeats of the same value
          // get distinct keys, and parts() merges them back by name.
          region = RENDERED + rendered.size();
          rendered.push_back(entry.value());
        }
        break;
      }
    }
    regions.add(region, cycles);
    kernels.add(row.kernel, cycles);
  });
  if (fault) return fault;

  // table is non-null here because walk_tile faults on a missing table before visiting any sample.
  const auto name_of = [&](std::uint64_t key) {
    return key >= RENDERED ? rendered[key - RENDERED]
                           : std::string(table->texts()[static_cast<std::uint32_t>(key)]);
  };
  part.regions = regions.parts(name_of);
  part.kernels = kernels.parts(name_of);
  return std::nullopt;
}

struct GroupTotal {
  std::uint64_t samples{};
  std::uint64_t cycles{};
  std::uint64_t longest_tile_cycles{};
  std::vector<std::uint64_t> tile_cycles;
};

// minmax runs before nearest_rank, which reorders values; the caller's vector is left partly
// reordered.
CycleSpread spread_of(std::vector<std::uint64_t>& values) {
  if (values.empty()) return {};
  const auto [min, max] = std::ranges::minmax(values);
  CycleSpread spread{.min = min, .max = max};
  spread.median = nearest_rank(values, 50);
  spread.p95 = nearest_rank(values, 95);
  return spread;
}

// The groups of every tile, merged by name and ordered by cycles, most first.
std::vector<ProfileGroupSummary> merge_groups(std::vector<TilePart>& parts,
                                              std::vector<GroupPart> TilePart::*groups,
                                              std::optional<std::size_t> longest) {
  // A std::map keeps names unique and in byte order. The names are moved out of parts, so each
  // TilePart member can be merged only once.
  std::map<std::string, GroupTotal, std::less<>> totals;
  for (std::size_t t = 0; t < parts.size(); ++t) {
    for (auto& group : parts[t].*groups) {
      auto found = totals.find(group.name);
      if (found == totals.end()) found = totals.emplace(std::move(group.name), GroupTotal{}).first;
      GroupTotal& total = found->second;
      total.samples = saturating_add(total.samples, group.samples);
      total.cycles = saturating_add(total.cycles, group.cycles);
      // tile_cycles gets one value per tile that had the group, in report order, so tiles counts
      // only those tiles.
      total.tile_cycles.push_back(group.cycles);
      // longest_tile_cycles stays 0 when the longest tile has no samples in this group.
      if (longest == t) total.longest_tile_cycles = group.cycles;
    }
  }
  std::vector<ProfileGroupSummary> merged;
  merged.reserve(totals.size());
  for (auto& [name, total] : totals) {
    merged.push_back({.name = name,
                      .samples = total.samples,
                      .cycles = total.cycles,
                      .longest_tile_cycles = total.longest_tile_cycles,
                      .tiles = total.tile_cycles.size(),
                      .tile_cycles = spread_of(total.tile_cycles)});
  }
  // Names are unique and already in byte order.
  std::ranges::stable_sort(merged, std::greater{}, &ProfileGroupSummary::cycles);
  return merged;
}

// Each phase's critical tile. Tiles' phases are gathered by phase (a table indexed by phase when
// phases are dense, else a sorted list of them), in report order within a phase.
std::vector<PhaseCriticalTile> critical_tiles_by_phase(const std::vector<TilePart>& parts,
                                                       unsigned threads) {
  std::size_t entries = 0;
  std::uint32_t last_phase = 0;
  for (const auto& part : parts) {
    entries += part.phases.size();
    if (!part.phases.empty()) last_phase = std::max(last_phase, part.phases.back().phase);
  }
  if (entries == 0) return {};

  std::vector<std::uint32_t> phases;  // distinct, ascending
  std::vector<std::size_t> counts;    // entries per distinct phase
  std::vector<std::uint32_t> dense;   // slot of each phase, when phases are dense
  // The dense table costs last_phase + 1 slots. It is chosen while that stays within four slots
  // per entry plus 4096; for example, 1000 entries with a last phase of 7000 pass, since 7000 <=
  // 8096.
  const bool use_dense = last_phase <= 4 * entries + 4096;
  if (use_dense) {
    std::vector<std::size_t> per_phase(std::size_t{last_phase} + 1);
    for (const auto& part : parts) {
      for (const auto& entry : part.phases) ++per_phase[entry.phase];
    }
    dense.assign(per_phase.size(), 0);
    for (std::size_t phase = 0; phase < per_phase.size(); ++phase) {
      if (per_phase[phase] == 0) continue;
      dense[phase] = static_cast<std::uint32_t>(phases.size());
      phases.push_back(static_cast<std::uint32_t>(phase));
      counts.push_back(per_phase[phase]);
    }
  } else {
    phases.reserve(entries);
    for (const auto& part : parts) {
      for (const auto& entry : part.phases) phases.push_back(entry.phase);
    }
    std::ranges::sort(phases);
    counts.assign(phases.size(), 0);
    std::size_t distinct = 0;
    for (std::size_t i = 0; i < phases.size(); ++i) {
      // This compacts the sorted list in place: distinct trails i, and counts[distinct - 1] counts
      // the copies of the phase just kept.
      if (i == 0 || phases[i] != phases[distinct - 1]) phases[distinct++] = phases[i];
      ++counts[distinct - 1];
    }
    phases.resize(distinct);
    counts.resize(distinct);
  }
  // In the sparse case, phases is sorted and distinct, so lower_bound lands exactly on the phase's
  // slot.
  const auto slot_of = [&](std::uint32_t phase) -> std::size_t {
    if (use_dense) return dense[phase];
    return static_cast<std::size_t>(std::ranges::lower_bound(phases, phase) - phases.begin());
  };

  // starts holds prefix sums of counts, so phase slot s owns entries starts[s] up to starts[s +
  // 1]. fill is each slot's next free position while entries are scattered in report order.
  std::vector<std::size_t> starts(phases.size() + 1, 0);
  for (std::size_t s = 0; s < phases.size(); ++s) starts[s + 1] = starts[s] + counts[s];
  std::vector<std::size_t> fill(starts.begin(), starts.end() - 1);
  std::vector<std::uint64_t> work(entries);
  std::vector<std::uint32_t> tile(entries);
  for (const auto& part : parts) {
    for (const auto& entry : part.phases) {
      const std::size_t at = fill[slot_of(entry.phase)]++;
      work[at] = entry.work;
      tile[at] = part.cycles.physical_tile;
    }
  }

  std::vector<PhaseCriticalTile> critical(phases.size());
  // Each phase reorders only its own entries.
  quarn::detail::parallel_for_tiles(phases.size(), threads, [&](std::size_t s) {
    const std::size_t begin = starts[s];
    const std::size_t end = starts[s + 1];
    std::size_t best = begin;
    for (std::size_t i = begin + 1; i < end; ++i) {
      // The critical tile does the most work in the phase; on equal work the lower physical tile
      // wins.
      if (work[i] > work[best] || (work[i] == work[best] && tile[i] < tile[best])) best = i;
    }
    // Designated initializers run in order, so work[best] is read before nearest_rank reorders
    // this phase's work and leaves it out of step with tile.
    critical[s] = {
        .phase = phases[s],
        .tiles = end - begin,
        .critical_tile = tile[best],
        .work_cycles = work[best],
        .median_work_cycles = nearest_rank(std::span(work).subspan(begin, end - begin), 50)};
  });
  return critical;
}

std::vector<CriticalTileSummary> critical_tiles_over_run(
    const std::vector<PhaseCriticalTile>& phases) {
  // Indexing by physical tile is in range because check_tile_names kept every tile below
  // VX40_TILE_COUNT.
  std::vector<CriticalTileSummary> by_tile(VX40_TILE_COUNT);
  for (const auto& phase : phases) {
    auto& tile = by_tile[phase.critical_tile];
    tile.physical_tile = phase.critical_tile;
    ++tile.phases;
    tile.waiting_cycles = saturating_add(tile.waiting_cycles, phase.waiting_cycles());
  }
  std::erase_if(by_tile, [](const CriticalTileSummary& tile) { return tile.phases == 0; });
  // Tiles that lead the most phases come first, then those with more waiting cycles, then the
  // lower physical tile.
  std::ranges::sort(by_tile, [](const CriticalTileSummary& left, const CriticalTileSummary& right) {
    if (left.phases != right.phases) return left.phases > right.phases;
    if (left.waiting_cycles != right.waiting_cycles)
      return left.waiting_cycles > right.waiting_cycles;
    return left.physical_tile < right.physical_tile;
  });
  return by_tile;
}

}  // namespace

// Nearest rank takes the ceil(percent * n / 100)-th smallest value, and at least the first. With
// 10 values, percent 95 gives the 10th, 50 gives the 5th and 0 gives the 1st. nth_element partly
// reorders the caller's values.
std::uint64_t nearest_rank(std::span<std::uint64_t> values, std::uint32_t percent) {
  if (percent > 100) throw std::logic_error("a percentile is at most 100");
  if (values.empty()) return 0;
  const std::size_t rank =
      std::max<std::size_t>(1, quarn::div_ceil<std::size_t>(percent * values.size(), 100));
  const auto nth = values.begin() + static_cast<std::ptrdiff_t>(rank - 1);
  std::ranges::nth_element(values, nth);
  return *nth;
}

Result<void> check_profile_report(const ColumnarProfileReport& report, unsigned threads) {
  // The fault is moved into the unexpected result, so the caller receives the same error that
  // check_report built.
  if (auto fault = check_report(report, threads)) return std::unexpected(std::move(*fault));
  return {};
}

Result<ProfileSummary> summarize_profile(const ColumnarProfileReport& report, unsigned threads) {
  // Names are checked first, serially, because the parallel pass checks each tile alone and cannot
  // see repeats across tiles.
  if (auto fault = check_tile_names(report.tiles)) return std::unexpected(std::move(*fault));
  // Each tile is checked as it is summarised; one fault anywhere discards every part.
  std::vector<TilePart> parts(report.tiles.size());
  std::vector<std::optional<Error>> faults(report.tiles.size());
  quarn::detail::parallel_for_tiles(report.tiles.size(), threads, [&](std::size_t t) {
    faults[t] = summarize_tile(report.tiles[t], t, parts[t]);
  });
  for (auto& fault : faults) {
    if (fault) return std::unexpected(std::move(*fault));
  }

  ProfileSummary summary{.clock_hz = report.clock_hz};
  std::optional<std::size_t> longest;
  std::vector<std::uint64_t> totals;
  totals.reserve(parts.size());
  summary.tiles.reserve(parts.size());
  for (std::size_t t = 0; t < parts.size(); ++t) {
    const TileCycleSummary& tile = parts[t].cycles;
    summary.samples = saturating_add(summary.samples, tile.samples);
    summary.total_cycles = saturating_add(summary.total_cycles, tile.total_cycles);
    // The longest tile has the most total cycles. On a tie the lower physical tile wins, matching
    // the rule for a phase's critical tile.
    if (!longest || tile.total_cycles > parts[*longest].cycles.total_cycles ||
        (tile.total_cycles == parts[*longest].cycles.total_cycles &&
         tile.physical_tile < parts[*longest].cycles.physical_tile)) {
      longest = t;
    }
    totals.push_back(tile.total_cycles);
    summary.tiles.push_back(tile);
  }
  // An empty report leaves longest_tile unset and the cycle fields at their defaults, and
  // nearest_rank gives a median of 0.
  if (longest) {
    summary.longest_tile = parts[*longest].cycles.physical_tile;
    summary.longest_tile_cycles = parts[*longest].cycles.total_cycles;
  }
  summary.median_tile_cycles = nearest_rank(totals, 50);
  // Both merges read longest as a report position, not as a physical tile.
  summary.regions = merge_groups(parts, &TilePart::regions, longest);
  summary.kernels = merge_groups(parts, &TilePart::kernels, longest);
  summary.phases = critical_tiles_by_phase(parts, threads);
  // This must follow the phase pass, since it counts the critical tile of each phase.
  summary.critical_tiles = critical_tiles_over_run(summary.phases);
  return summary;
}

std::ostream& operator<<(std::ostream& out, const CycleSpread& spread) {
  return out << "CycleSpread { min: " << spread.min << ", median: " << spread.median
             << ", p95: " << spread.p95 << ", max: " << spread.max << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileGroupSummary& group) {
  out << "ProfileGroupSummary { name: ";
  // Names are quoted, so an empty region name still shows as a distinct field.
  quarn::detail::write_quoted(out, group.name);
  return out << ", samples: " << group.samples << ", cycles: " << group.cycles
             << ", longest_tile_cycles: " << group.longest_tile_cycles << ", tiles: " << group.tiles
             << ", tile_cycles: " << group.tile_cycles << " }";
}

std::ostream& operator<<(std::ostream& out, const TileCycleSummary& tile) {
  return out << "TileCycleSummary { physical_tile: " << tile.physical_tile
             << ", samples: " << tile.samples << ", compute_cycles: " << tile.compute_cycles
             << ", exchange_cycles: " << tile.exchange_cycles
             << ", synchronization_cycles: " << tile.synchronization_cycles
             << ", idle_cycles: " << tile.idle_cycles << ", idle_samples: " << tile.idle_samples
             << ", total_cycles: " << tile.total_cycles << " }";
}

std::ostream& operator<<(std::ostream& out, const PhaseCriticalTile& phase) {
  return out << "PhaseCriticalTile { phase: " << phase.phase << ", tiles: " << phase.tiles
             << ", critical_tile: " << phase.critical_tile << ", work_cycles: " << phase.work_cycles
             << ", median_work_cycles: " << phase.median_work_cycles << " }";
}

std::ostream& operator<<(std::ostream& out, const CriticalTileSummary& tile) {
  return out << "CriticalTileSummary { physical_tile: " << tile.physical_tile
             << ", phases: " << tile.phases << ", waiting_cycles: " << tile.waiting_cycles << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileSummary& summary) {
  out << "ProfileSummary { clock_hz: " << summary.clock_hz << ", samples: " << summary.samples
      << ", total_cycles: " << summary.total_cycles << ", longest_tile: ";
  // longest_tile is printed as "none" when the summary came from a report without tiles.
  if (summary.longest_tile) {
    out << *summary.longest_tile;
  } else {
    out << "none";
  }
  out << ", longest_tile_cycles: " << summary.longest_tile_cycles
      << ", median_tile_cycles: " << summary.median_tile_cycles << ", regions: ";
  // write_list returns the stream, so each following label chains onto it.
  quarn::detail::write_list(out, summary.regions) << ", kernels: ";
  quarn::detail::write_list(out, summary.kernels) << ", tiles: ";
  quarn::detail::write_list(out, summary.tiles) << ", phases: ";
  quarn::detail::write_list(out, summary.phases) << ", critical_tiles: ";
  quarn::detail::write_list(out, summary.critical_tiles);
  return out << " }";
}

}  // namespace quarn_runtime
