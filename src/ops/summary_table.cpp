/*
 * Formats profile summaries and diffs as plain text. Each summary view opens with a headline and
 * adds the table for the chosen region, kernel, phase or tile view. The diff opens with two change
 * lines and then adds region, kernel and critical-tile tables. Every table is built with the local
 * Table class, which sizes columns by display width and trims trailing spaces. The helper
 * functions turn names, shares and signed changes into cell text, and `top` caps the rows of each
 * table.
 */
#include "quarn/ops/summary_table.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <string_view>
#include <utility>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/io/number_text.hpp"
#include "quarn/runtime/profile/percent.hpp"

namespace quarn_ops {

using quarn_io::grouped;
namespace {

using quarn_runtime::CycleChange;
using quarn_runtime::NamedCycleChange;
using quarn_runtime::PhaseCriticalTile;
using quarn_runtime::ProfileGroupSummary;
using quarn_runtime::ProfileSummary;
using quarn_runtime::TileCycleSummary;

// Rows of cells under a header; each column as wide as its widest cell, the first `left` columns
// left-aligned and the others right-aligned, two spaces apart.
class Table {
 public:
  // The header becomes the first row, so it is aligned like the data. `left` is the number of
  // leading left-aligned columns.
  Table(std::vector<std::string> header, std::size_t left)
      : rows_{std::move(header)}, left_(left) {}

  void add(std::vector<std::string> row) { rows_.push_back(std::move(row)); }

  [[nodiscard]] std::string text() const {
    // The number of columns is taken from the first row, the header.
    std::vector<std::size_t> widths(rows_.front().size(), 0);
    for (const auto& row : rows_) {
      for (std::size_t column = 0; column < row.size(); ++column) {
        widths[column] = std::max(widths[column], display_width(row[column]));
      }
    }
    std::string text;
    for (const auto& row : rows_) {
      std::string line;
      for (std::size_t column = 0; column < row.size(); ++column) {
        if (column > 0) line += "  ";
        // A column 5 wide holding "12" gets three spaces, after the cell if it is left-aligned and
        // before it otherwise.
        const std::string padding(widths[column] - display_width(row[column]), ' ');
        line += column < left_ ? row[column] + padding : padding + row[column];
      }
      // Padding after a left-aligned last column is trimmed. A line of only spaces becomes empty,
      // because npos plus one is 0.
      line.erase(line.find_last_not_of(' ') + 1);
      text += line;
      text += '\n';
    }
    return text;
  }

 private:
  // Characters, not bytes: UTF-8 continuation bytes take no column.
  static std::size_t display_width(std::string_view text) {
    // Counts every byte except those of the form 10xxxxxx, so the two bytes of "é" count as one
    // column.
    return static_cast<std::size_t>(std::ranges::count_if(
        text, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  }

  std::vector<std::vector<std::string>> rows_;
  std::size_t left_;
};

// A name as a cell: control bytes escaped, since names come from the input files.
std::string name_or(const std::string& name, std::string_view none) {
  // An empty name shows the given placeholder instead, such as "(no region)".
  return name.empty() ? std::string(none) : quarn_io::printable_text(name);
}

// `part` in percent of `whole` with one decimal, or "-" of nothing.
std::string share_text(std::uint64_t part, std::uint64_t whole) {
  // A zero whole would divide by zero, so it shows "-".
  if (whole == 0) return "-";
  return quarn_runtime::rounded_percent(part, whole, 1) + "%";
}

// How far `value` lies above or below `reference`, in percent of it: "+3.2%", "-0.5%".
std::string deviation_text(std::uint64_t value, std::uint64_t reference) {
  if (reference == 0) return "-";
  return quarn_runtime::rounded_change_percent(reference, value, 1) + "%";
}

std::string signed_grouped(std::int64_t value) {
  if (value == 0) return "0";
  // The magnitude is taken by unsigned negation, so the most negative int64 does not overflow. For
  // example, -1500 gives "-" followed by the grouped 1500.
  const std::uint64_t magnitude = value < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(value)
                                            : static_cast<std::uint64_t>(value);
  return (value < 0 ? "-" : "+") + grouped(magnitude);
}

std::string percent_text(const CycleChange& change) {
  // A change that rounds to nothing shows no sign.
  if (change.before != 0)
    return quarn_runtime::rounded_change_percent(change.before, change.after, 2) + "%";
  // With nothing before, a percentage is undefined, so the cell shows "-" if there is still
  // nothing after and "new" otherwise.
  return change.after == 0 ? "-" : "new";
}

std::string headline(const ProfileSummary& summary) {
  std::string line = fmt::format("{} tiles, {} samples, {} cycles", grouped(summary.tiles.size()),
                                 grouped(summary.samples), grouped(summary.total_cycles));
  // Without a longest tile, the line stops at the totals.
  if (summary.longest_tile) {
    line += fmt::format("; the longest tile, physical {}, ran {} cycles, the median tile {}",
                        *summary.longest_tile, grouped(summary.longest_tile_cycles),
                        grouped(summary.median_tile_cycles));
  }
  return line + '\n';
}

std::string group_table(const ProfileSummary& summary,
                        const std::vector<ProfileGroupSummary>& groups, std::string_view noun,
                        std::string_view none, std::size_t top) {
  // `top` caps the rows, and the caption gives both the number shown and the number of groups.
  const std::size_t shown = std::min(groups.size(), top);
  Table table(
      {std::string(noun), "samples", "cycles", "share", "tiles", "min", "median", "p95", "max"}, 1);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& group = groups[i];
    table.add({name_or(group.name, none), grouped(group.samples), grouped(group.cycles),
               share_text(group.longest_tile_cycles, summary.longest_tile_cycles),
               grouped(group.tiles), grouped(group.tile_cycles.min),
               grouped(group.tile_cycles.median), grouped(group.tile_cycles.p95),
               grouped(group.tile_cycles.max)});
  }
  return fmt::format(
             "cycles per {}, top {} of {} (share: of the longest tile's cycles; min to max: per "
             "tile that runs it)\n",
             noun, shown, groups.size()) +
         table.text();
}

std::string phase_table(const ProfileSummary& summary, std::size_t top) {
  std::vector<const PhaseCriticalTile*> phases;
  phases.reserve(summary.phases.size());
  for (const auto& phase : summary.phases) phases.push_back(&phase);
  // Phases come in ascending order, which the stable sort keeps among equal waits.
  std::ranges::stable_sort(phases, std::greater{}, &PhaseCriticalTile::waiting_cycles);
  const std::size_t shown = std::min(phases.size(), top);
  Table table({"phase", "tiles", "critical tile", "work", "median work", "waiting"}, 0);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& phase = *phases[i];
    table.add({std::to_string(phase.phase), grouped(phase.tiles),
               std::to_string(phase.critical_tile), grouped(phase.work_cycles),
               grouped(phase.median_work_cycles), grouped(phase.waiting_cycles())});
  }
  // Critical tiles are listed in the order the summary gives them, without sorting here.
  const std::size_t tiles_shown = std::min(summary.critical_tiles.size(), top);
  Table tiles({"physical tile", "phases", "waiting"}, 0);
  for (std::size_t i = 0; i < tiles_shown; ++i) {
    const auto& tile = summary.critical_tiles[i];
    tiles.add(
        {std::to_string(tile.physical_tile), grouped(tile.phases), grouped(tile.waiting_cycles)});
  }
  return fmt::format(
             "critical tile of each phase, the {} of {} phases where the median tile waits "
             "longest for it\n",
             shown, grouped(phases.size())) +
         table.text() +
         fmt::format("\ntiles critical most often, top {} of {}\n", tiles_shown,
                     grouped(summary.critical_tiles.size())) +
         tiles.text();
}

std::string tile_table(const ProfileSummary& summary, std::size_t top) {
  std::vector<const TileCycleSummary*> tiles;
  tiles.reserve(summary.tiles.size());
  for (const auto& tile : summary.tiles) tiles.push_back(&tile);
  // Tiles are ranked by total cycles from the most down, and ties go to the lower physical tile,
  // so the order is fixed without a stable sort.
  std::ranges::sort(tiles, [](const TileCycleSummary* left, const TileCycleSummary* right) {
    if (left->total_cycles != right->total_cycles) return left->total_cycles > right->total_cycles;
    return left->physical_tile < right->physical_tile;
  });
  const std::size_t shown = std::min(tiles.size(), top);
  Table table({"physical tile", "samples", "compute", "exchange", "synchronization", "idle",
               "idle samples", "total", "vs median"},
              0);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& tile = *tiles[i];
    table.add({std::to_string(tile.physical_tile), grouped(tile.samples),
               grouped(tile.compute_cycles), grouped(tile.exchange_cycles),
               grouped(tile.synchronization_cycles), grouped(tile.idle_cycles),
               grouped(tile.idle_samples), grouped(tile.total_cycles),
               deviation_text(tile.total_cycles, summary.median_tile_cycles)});
  }
  return fmt::format("tiles by total cycles, top {} of {}\n", shown, grouped(tiles.size())) +
         table.text();
}

std::string change_line(std::string_view what, const CycleChange& change) {
  return fmt::format("{}: {} before, {} after, {} ({})\n", what, grouped(change.before),
                     grouped(change.after), signed_grouped(change.change()), percent_text(change));
}

std::string change_table(const std::vector<NamedCycleChange>& changes, std::string_view noun,
                         std::string_view none, std::size_t top) {
  const std::size_t shown = std::min(changes.size(), top);
  Table table({std::string(noun), "before", "after", "change", "percent"}, 1);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& change = changes[i];
    table.add({name_or(change.name, none), grouped(change.cycles.before),
               grouped(change.cycles.after), signed_grouped(change.cycles.change()),
               percent_text(change.cycles)});
  }
  return fmt::format("\ncycles per {} by the size of the change, top {} of {}\n", noun, shown,
                     changes.size()) +
         table.text();
}

}  // namespace

std::string profile_summary_table(const ProfileSummary& summary, SummaryView view,
                                  std::size_t top) {
  // Each of the four views starts with the headline. A value outside the enum falls through to the
  // headline alone.
  switch (view) {
    case SummaryView::Region:
      return headline(summary) +
             group_table(summary, summary.regions, "semantic region", "(no region)", top);
    case SummaryView::Kernel:
      return headline(summary) +
             group_table(summary, summary.kernels, "kernel", "(no kernel)", top);
    case SummaryView::Phase:
      return headline(summary) + phase_table(summary, top);
    case SummaryView::Tile:
      return headline(summary) + tile_table(summary, top);
  }
  return headline(summary);
}

std::string profile_diff_table(const quarn_runtime::ProfileDiff& diff, std::size_t top) {
  // The before and after figures for total cycles and the longest tile come first, then the region
  // and kernel tables, each capped by `top`.
  std::string text = change_line("total cycles", diff.total_cycles) +
                     change_line("longest tile", diff.longest_tile_cycles) +
                     change_table(diff.regions, "semantic region", "(no region)", top) +
                     change_table(diff.kernels, "kernel", "(no kernel)", top);
  // With no phase changing its critical tile, the output ends with that sentence instead of a
  // table.
  if (diff.critical_tiles.empty()) return text + "\nevery phase has the same critical tile\n";
  const std::size_t shown = std::min(diff.critical_tiles.size(), top);
  Table table({"phase", "before", "after", "waiting before", "waiting after"}, 0);
  for (std::size_t i = 0; i < shown; ++i) {
    const auto& change = diff.critical_tiles[i];
    // The phase number comes from the before entry, and both entries are read as describing that
    // phase.
    table.add({std::to_string(change.before.phase), std::to_string(change.before.critical_tile),
               std::to_string(change.after.critical_tile), grouped(change.before.waiting_cycles()),
               grouped(change.after.waiting_cycles())});
  }
  return text +
         fmt::format("\nphases whose critical tile changed, the first {} of {}\n", shown,
                     grouped(diff.critical_tiles.size())) +
         table.text();
}

}  // namespace quarn_ops
