/*
 * Compares two columnar profile reports. Each report must first summarize, and every tile must
 * then match in physical tile, sample count and step content, in order; only after that are the
 * summaries diffed. Step comparison walks the fields in a fixed order and reports the first
 * mismatch as text. Tiles are checked in parallel, one result slot each, and the lowest-index
 * difference wins, so the message does not depend on the thread count. The summary diff pairs
 * region and kernel totals by name, orders them by size of change, and lists the phases whose
 * critical tile moved.
 */
#include "quarn/runtime/profile/profile_diff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <map>
#include <ostream>
#include <string_view>
#include <utility>

#include "common/debug_list.hpp"
#include "common/parallel_for_tiles.hpp"

namespace quarn_runtime {
namespace {

using quarn_package::ProfileStepKind;

std::string_view kind_name(ProfileStepKind kind) {
  switch (kind) {
    case ProfileStepKind::Exchange:
      return "exchange";
    case ProfileStepKind::Compute:
      return "compute";
    case ProfileStepKind::Synchronization:
      return "synchronization";
    case ProfileStepKind::Idle:
      return "idle";
  }
  // Reached only for a value outside the four listed kinds.
  return "unknown";
}

// The text of a metadata entry held as a text, without a copy.
std::string_view text_of(const ProfileTable& table, const MetadataView& entry) {
  // For a Text entry, number() is an index into the table's texts, narrowed to 32 bits.
  return table.texts()[static_cast<std::uint32_t>(entry.number())];
}

bool same_value(const ProfileTable& left_table, const MetadataView& left,
                const ProfileTable& right_table, const MetadataView& right) {
  // The two reports keep separate tables whose text indices need not agree. A Text entry is
  // therefore resolved through its own table, and the other side compares its value against that
  // text.
  if (left.type() == MetadataType::Text) return right.value_equals(text_of(left_table, left));
  if (right.type() == MetadataType::Text) return left.value_equals(text_of(right_table, right));
  // Entries of different non-text types compare by value().
  if (left.type() != right.type()) return right.value_equals(left.value());
  // Send and receive entries compare their transfers; other entries of one type compare number()
  // directly.
  if (left.type() == MetadataType::Send || left.type() == MetadataType::Receive) {
    return left.transfer() == right.transfer();
  }
  return left.number() == right.number();
}

// The first field in which two steps differ, as "{field} {before} before, {after} after".
std::optional<std::string> step_difference(const ProfileTable& before_table,
                                           const ProfileRowView& before,
                                           const ProfileTable& after_table,
                                           const ProfileRowView& after) {
  const auto numbers = [](std::string_view field, std::uint64_t left, std::uint64_t right) {
    return fmt::format("{} {} before, {} after", field, left, right);
  };
  const auto texts = [](std::string_view field, std::string_view left, std::string_view right) {
    return fmt::format("{} \"{}\" before, \"{}\" after", field, left, right);
  };
  // The order of these checks decides what is reported. A step whose phase and kernel both changed
  // reports only the phase.
  if (before.local_index() != after.local_index()) {
    return numbers("local index", before.local_index(), after.local_index());
  }
  if (before.phase() != after.phase()) return numbers("phase", before.phase(), after.phase());
  if (before.epoch() != after.epoch()) return numbers("epoch", before.epoch(), after.epoch());
  if (before.kind() != after.kind()) {
    return fmt::format("kind {} before, {} after", kind_name(before.kind()),
                       kind_name(after.kind()));
  }
  if (before.operation() != after.operation()) {
    return texts("operation", before.operation(), after.operation());
  }
  if (before.kernel() != after.kernel()) return texts("kernel", before.kernel(), after.kernel());
  // Counts are compared first, so metadata(m) is only asked for indices both steps have.
  if (before.metadata_size() != after.metadata_size()) {
    return fmt::format("{} metadata entries before, {} after", before.metadata_size(),
                       after.metadata_size());
  }
  for (std::size_t m = 0; m < before.metadata_size(); ++m) {
    const MetadataView left = before.metadata(m);
    const MetadataView right = after.metadata(m);
    if (left.name() == right.name() && same_value(before_table, left, after_table, right)) {
      continue;
    }
    // An entry differs when its name or its value does; the message prints both sides through
    // value().
    return fmt::format("metadata entry {}: {}={} before, {}={} after", m, left.name(), left.value(),
                       right.name(), right.value());
  }
  return std::nullopt;
}

// The first difference of two checked tiles at the same place in their reports.
std::optional<std::string> tile_difference(std::size_t index, const ColumnarTileProfile& before,
                                           const ColumnarTileProfile& after) {
  if (before.physical_tile != after.physical_tile) {
    return fmt::format("tile {} of the reports is physical tile {} before and {} after", index,
                       before.physical_tile, after.physical_tile);
  }
  if (before.size() != after.size()) {
    return fmt::format("physical tile {} has {} samples before and {} after", before.physical_tile,
                       before.size(), after.size());
  }
  for (std::size_t i = 0; i < before.size(); ++i) {
    // Tiles whose samples share a row share the answer for it.
    if (before.steps == after.steps && before.rows[i] == after.rows[i]) continue;
    const ProfileRowView left = (*before.steps)[before.rows[i]];
    const ProfileRowView right = (*after.steps)[after.rows[i]];
    if (auto difference = step_difference(*before.steps, left, *after.steps, right)) {
      return fmt::format("physical tile {}, sample {}: {}", before.physical_tile, i, *difference);
    }
  }
  return std::nullopt;
}

// Takes the absolute difference in unsigned arithmetic, so changes beyond INT64_MAX still order
// correctly.
std::uint64_t magnitude(const CycleChange& change) {
  return change.after >= change.before ? change.after - change.before
                                       : change.before - change.after;
}

std::vector<NamedCycleChange> group_changes(const std::vector<ProfileGroupSummary>& before,
                                            const std::vector<ProfileGroupSummary>& after) {
  // A name found in only one list keeps the other side at CycleChange's default.
  std::map<std::string, CycleChange> by_name;
  for (const auto& group : before) by_name[group.name].before = group.cycles;
  for (const auto& group : after) by_name[group.name].after = group.cycles;
  std::vector<NamedCycleChange> changes;
  changes.reserve(by_name.size());
  for (auto& [name, cycles] : by_name) changes.push_back({.name = name, .cycles = cycles});
  // Names come in byte order, which the stable sort keeps among equal changes.
  std::ranges::stable_sort(changes, std::greater{},
                           [](const NamedCycleChange& change) { return magnitude(change.cycles); });
  return changes;
}

}  // namespace

std::int64_t CycleChange::change() const noexcept {
  constexpr auto MAX = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  // Saturates: a rise beyond INT64_MAX returns INT64_MAX, a drop beyond it returns INT64_MIN, and
  // a drop of exactly INT64_MAX returns -INT64_MAX.
  if (after >= before) return static_cast<std::int64_t>(std::min(after - before, MAX));
  const std::uint64_t drop = before - after;
  if (drop > MAX) return std::numeric_limits<std::int64_t>::min();
  return -static_cast<std::int64_t>(drop);
}

std::optional<double> CycleChange::percent() const noexcept {
  // There is no percent from a zero base. Otherwise it is computed in doubles, so 200 to 250 gives
  // 25.0, but counts above 2^53 may round.
  if (before == 0) return std::nullopt;
  return 100.0 * (static_cast<double>(after) - static_cast<double>(before)) /
         static_cast<double>(before);
}

bool CycleChange::grew_more_than(const Percent& limit) const noexcept {
  // Unlike percent(), this compares exactly in integers.
  return quarn_runtime::grew_more_than(before, after, limit);
}

ProfileDiff diff_summaries(const ProfileSummary& before, const ProfileSummary& after) {
  ProfileDiff diff{.total_cycles = {.before = before.total_cycles, .after = after.total_cycles},
                   .longest_tile_cycles = {.before = before.longest_tile_cycles,
                                           .after = after.longest_tile_cycles},
                   .regions = group_changes(before.regions, after.regions),
                   .kernels = group_changes(before.kernels, after.kernels),
                   .critical_tiles = {}};
  // Both lists are in ascending phase order.
  auto left = before.phases.begin();
  auto right = after.phases.begin();
  // Phases found on only one side are passed over; a matching phase is listed only when its
  // critical tile differs.
  while (left != before.phases.end() && right != after.phases.end()) {
    if (left->phase < right->phase) {
      ++left;
    } else if (right->phase < left->phase) {
      ++right;
    } else {
      if (left->critical_tile != right->critical_tile) {
        diff.critical_tiles.push_back({.before = *left, .after = *right});
      }
      ++left;
      ++right;
    }
  }
  return diff;
}

Result<ProfileDiff> diff_profiles(const ColumnarProfileReport& before,
                                  const ColumnarProfileReport& after, unsigned threads) {
  // The summaries come before the tile-count check, so a report that fails to summarize is named
  // by its side even when the counts also differ.
  auto summary_before = summarize_profile(before, threads);
  if (!summary_before) return fail("before: " + summary_before.error().message());
  auto summary_after = summarize_profile(after, threads);
  if (!summary_after) return fail("after: " + summary_after.error().message());
  if (before.tiles.size() != after.tiles.size()) {
    return fail(fmt::format("the reports have {} tiles before and {} after", before.tiles.size(),
                            after.tiles.size()));
  }
  // One slot per tile lets workers write without sharing. The scan below returns the lowest-index
  // difference whatever the thread count.
  std::vector<std::optional<std::string>> differences(before.tiles.size());
  quarn::detail::parallel_for_tiles(before.tiles.size(), threads, [&](std::size_t t) {
    differences[t] = tile_difference(t, before.tiles[t], after.tiles[t]);
  });
  for (auto& difference : differences) {
    if (difference) return fail(std::move(*difference));
  }
  // Both reports now hold the same steps in the same order, so the diff covers only cycles and
  // critical tiles.
  return diff_summaries(*summary_before, *summary_after);
}

std::ostream& operator<<(std::ostream& out, const CycleChange& change) {
  return out << "CycleChange { before: " << change.before << ", after: " << change.after << " }";
}

std::ostream& operator<<(std::ostream& out, const NamedCycleChange& change) {
  out << "NamedCycleChange { name: ";
  quarn::detail::write_quoted(out, change.name);
  return out << ", cycles: " << change.cycles << " }";
}

std::ostream& operator<<(std::ostream& out, const CriticalTileChange& change) {
  return out << "CriticalTileChange { before: " << change.before << ", after: " << change.after
             << " }";
}

std::ostream& operator<<(std::ostream& out, const ProfileDiff& diff) {
  out << "ProfileDiff { total_cycles: " << diff.total_cycles
      << ", longest_tile_cycles: " << diff.longest_tile_cycles << ", regions: ";
  quarn::detail::write_list(out, diff.regions) << ", kernels: ";
  quarn::detail::write_list(out, diff.kernels) << ", critical_tiles: ";
  quarn::detail::write_list(out, diff.critical_tiles);
  return out << " }";
}

}  // namespace quarn_runtime
