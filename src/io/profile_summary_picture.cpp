/*
 * Renders a ProfileSummary as one HTML page. The page holds an inline SVG with a title, a heat map
 * of every device tile coloured by total cycles, a colour legend and a bar chart of the first
 * regions, then an HTML table of the tiles most often critical. write_profile_summary_html first
 * computes a ProfileSummaryLayout, which checks every tile number and finds the colour range, the
 * bar count and the bar scale. Only then does SummaryPageWriter emit the page top to bottom, each
 * part placing itself from the layout's coordinates. Tooltips are SVG title elements, with &#10;
 * for line breaks.
 */
#include "quarn/io/profile_summary_picture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <string_view>
#include <vector>

#include "io/text_output.hpp"
#include "quarn/device.hpp"
#include "quarn/io/number_text.hpp"
#include "quarn/runtime/profile/percent.hpp"

namespace quarn_io {
namespace {

using Layout = ProfileSummaryLayout;
using quarn::device::VX40_TILE_COUNT;
using quarn_runtime::ProfileGroupSummary;
using quarn_runtime::ProfileSummary;
using quarn_runtime::TileCycleSummary;

// Region names longer than this are cut, with an ellipsis, beside the bars.
constexpr std::size_t LABEL_CHARACTERS = 30;
// Rows of the critical-tile table.
constexpr std::size_t CRITICAL_ROWS = 20;

// Bottom edge of the heat map's last row of cells, where the legend band begins.
std::uint32_t map_bottom() {
  return Layout::MAP_TOP + Layout::MAP_ROWS * Layout::CELL_PITCH;
}

// The chart begins below the legend band; bar_top and height build on this value.
std::uint32_t chart_top() {
  return map_bottom() + Layout::LEGEND_HEIGHT;
}

// `part` in percent of `whole`, one decimal: "12.5%", or "-" of nothing.
std::string percent_text(std::uint64_t part, std::uint64_t whole) {
  // Guards the division, so a zero median or zero longest tile prints a dash.
  if (whole == 0) return "-";
  return quarn_runtime::rounded_percent(part, whole, 1) + "%";
}

std::string_view region_label(const std::string& name) {
  // An empty name is shown as "(no region)" in both the bar label and its tooltip.
  return name.empty() ? std::string_view("(no region)") : std::string_view(name);
}

// Writes the page from a summary, options and layout that it keeps by reference, so all three must
// outlive the writer. The layout must come from profile_summary_layout on the same summary,
// because the constructor indexes by_tile_ by physical tile without a check.
class SummaryPageWriter {
 public:
  SummaryPageWriter(std::ostream& out, const ProfileSummary& summary,
                    const ProfileSummaryPictureOptions& options, const Layout& layout)
      : out_(out), summary_(summary), options_(options), layout_(layout) {
    // One slot per device tile, null where no tile summary exists; a repeated physical tile keeps
    // its last entry.
    by_tile_.assign(VX40_TILE_COUNT, nullptr);
    for (const TileCycleSummary& tile : summary_.tiles) by_tile_[tile.physical_tile] = &tile;
    critical_phases_.assign(VX40_TILE_COUNT, 0);
    for (const auto& tile : summary_.critical_tiles) {
      // Out-of-range tiles are skipped here rather than rejected, and tiles never critical keep 0,
      // which the tooltip leaves out.
      if (tile.physical_tile < VX40_TILE_COUNT) critical_phases_[tile.physical_tile] = tile.phases;
    }
  }

  // Writes the whole document in order: the head with the escaped title and style rules, then the
  // SVG, then the critical table.
  void page() {
    out_.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    out_.write_xml_text(options_.title);
    out_.write(
        "</title>\n<style>\n"
        "body{margin:0;background:#fff;color:#222;font:12px 'DejaVu Sans',Verdana,sans-serif}\n"
        "body>svg{display:block}\n"
        "section{padding:8px 16px}\n"
        "h2{font-size:14px;margin:6px 0 8px}\n"
        "table{border-collapse:collapse}\n"
        "th,td{padding:2px 8px;border-bottom:1px solid #ddd;text-align:right;white-space:nowrap}\n"
        "th{background:#f3f3f3}\n"
        "</style>\n</head>\n<body>\n");
    svg();
    critical_table();
    out_.write("</body>\n</html>\n");
  }

  // Called before good(), so that any write error surfacing on flush is seen by the check.
  void finish() { out_.flush(); }
  [[nodiscard]] bool good() const { return out_.good(); }

 private:
  void svg() {
    // The SVG takes its size from the layout and paints a background rect first. {2:06x} prints
    // the colour as six hex digits, so 0x00aa00 becomes #00aa00, and doubled braces are literal
    // braces in the style rules.
    out_.write(fmt::format(
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{1}" viewBox="0 0 {0} {1}" )"
        R"(font-family="DejaVu Sans, Verdana, sans-serif" font-size="11">)"
        "\n<style>.note{{fill:#555;font-size:10px}}.axis{{fill:#555}}</style>\n"
        R"(<rect width="{0}" height="{1}" fill="#{2:06x}"/>)"
        "\n",
        layout_.width(), layout_.height(), Layout::BACKGROUND_RGB));
    // Parts are written in drawing order, so later ones lie over earlier ones.
    header();
    heat_map();
    legend();
    bar_chart();
    out_.write("</svg>\n");
  }

  void header() {
    out_.write(fmt::format(R"(<text x="{}" y="24" font-size="16" font-weight="bold">)",
                           Layout::PAGE_MARGIN));
    out_.write_xml_text(options_.title);
    out_.write("</text>\n");
    out_.write(fmt::format(R"(<text x="{}" y="42" class="note">{} tiles · {} samples · {} cycles)",
                           Layout::PAGE_MARGIN, grouped(summary_.tiles.size()),
                           grouped(summary_.samples), grouped(summary_.total_cycles)));
    // The longest and median figures are added only when the summary names a longest tile.
    if (summary_.longest_tile) {
      out_.write(fmt::format(" · the longest tile, physical {}, ran {} cycles; the median tile {}",
                             *summary_.longest_tile, grouped(summary_.longest_tile_cycles),
                             grouped(summary_.median_tile_cycles)));
    }
    out_.write("</text>\n");
    out_.write(fmt::format(
        R"(<text x="{}" y="58" class="note">tiles by physical identifier, {} to a row, coloured by total cycles · hover a tile or a bar for its figures</text>)"
        "\n",
        Layout::PAGE_MARGIN, Layout::MAP_COLUMNS));
  }

  void heat_map() {
    // Column labels appear every 8 columns, centred over their cell and 6 units above the map.
    for (std::uint32_t column = 0; column < Layout::MAP_COLUMNS; column += 8) {
      out_.write(fmt::format(R"(<text x="{}" y="{}" text-anchor="middle" class="axis">{}</text>)",
                             Layout::cell_left(column) + Layout::CELL_SIZE / 2, Layout::MAP_TOP - 6,
                             column));
    }
    for (std::uint32_t row = 0; row < Layout::MAP_ROWS; ++row) {
      // Each row is labelled with the physical number of its first tile; for example, row 2 of a
      // 64-column map reads 128.
      const std::uint32_t first = row * Layout::MAP_COLUMNS;
      out_.write(fmt::format(R"(<text x="{}" y="{}" text-anchor="end" class="axis">{}</text>)",
                             Layout::MAP_LEFT - 6, Layout::cell_top(first) + 12, first));
    }
    out_.put('\n');
    // Draws one cell per device tile, in physical order, whether or not the tile was profiled.
    for (std::uint32_t physical = 0; physical < VX40_TILE_COUNT; ++physical) {
      const TileCycleSummary* tile = by_tile_[physical];
      out_.write(fmt::format(
          R"(<rect x="{}" y="{}" width="{}" height="{}" fill="#{:06x}"><title>)",
          Layout::cell_left(physical), Layout::cell_top(physical), Layout::CELL_SIZE,
          Layout::CELL_SIZE,
          tile == nullptr ? Layout::UNPROFILED_RGB : layout_.heat_rgb(tile->total_cycles)));
      if (tile == nullptr) {
        out_.write(fmt::format("physical tile {}: not profiled", physical));
      } else {
        // Tooltip: the total and its share of the median tile, the cycle split by kind, then the
        // sample counts.
        out_.write(fmt::format(
            "physical tile {}: {} cycles, {} of the median tile&#10;compute {} · exchange {} · "
            "synchronization {} · idle {} in {} samples&#10;{} samples",
            physical, grouped(tile->total_cycles),
            percent_text(tile->total_cycles, summary_.median_tile_cycles),
            grouped(tile->compute_cycles), grouped(tile->exchange_cycles),
            grouped(tile->synchronization_cycles), grouped(tile->idle_cycles),
            grouped(tile->idle_samples), grouped(tile->samples)));
        // Only tiles critical in at least one phase get this note.
        if (critical_phases_[physical] != 0) {
          out_.write(fmt::format("; critical in {} phases", grouped(critical_phases_[physical])));
        }
      }
      out_.write("</title></rect>\n");
    }
  }

  void legend() {
    // The legend sits 14 units under the map, with its caption first and its swatches 140 units to
    // the right.
    const std::uint32_t top = map_bottom() + 14;
    std::uint32_t x = Layout::MAP_LEFT;
    out_.write(fmt::format(R"(<text x="{}" y="{}">total cycles per tile</text>)", x, top + 11));
    x += 140;
    constexpr std::uint32_t SWATCH = 36;
    const std::uint32_t first = x;
    // One 36-wide swatch per heat colour, left to right. low_cycles is labelled at the row's left
    // end, and high_cycles is right-aligned at its right end.
    for (const std::uint32_t rgb : Layout::HEAT_RGB) {
      out_.write(fmt::format(R"(<rect x="{}" y="{}" width="{}" height="14" fill="#{:06x}"/>)", x,
                             top, SWATCH, rgb));
      x += SWATCH;
    }
    out_.write(fmt::format(R"(<text x="{}" y="{}" class="note">{}</text>)", first, top + 28,
                           grouped(layout_.low_cycles)));
    out_.write(fmt::format(R"(<text x="{}" y="{}" text-anchor="end" class="note">{}</text>)", x,
                           top + 28, grouped(layout_.high_cycles)));
    // A half-width swatch for unprofiled tiles follows after a 24-unit gap.
    x += 24;
    out_.write(fmt::format(
        R"(<rect x="{}" y="{}" width="{}" height="14" fill="#{:06x}"/><text x="{}" y="{}">not profiled</text>)"
        "\n",
        x, top, SWATCH / 2, Layout::UNPROFILED_RGB, x + SWATCH / 2 + 6, top + 11));
  }

  void bar_chart() {
    // Heading with the bar count out of all regions, followed by a note on what the figures mean.
    const std::uint32_t top = chart_top();
    out_.write(fmt::format(R"(<text x="{}" y="{}" font-size="13" font-weight="bold">)",
                           Layout::PAGE_MARGIN, top + 16));
    out_.write(
        fmt::format("Cycles per semantic region, {} of {}", layout_.bars, summary_.regions.size()));
    out_.write(fmt::format(R"(</text><text x="{}" y="{}" class="note">)", Layout::BAR_LEFT + 360,
                           top + 16));
    out_.write("summed over tiles; the percentage is the region's share of the longest tile");
    out_.write("</text>\n");
    for (std::size_t bar = 0; bar < layout_.bars; ++bar) {
      // bars never exceeds regions.size(), so this index stays in range.
      const ProfileGroupSummary& region = summary_.regions[bar];
      const std::uint32_t y = layout_.bar_top(bar);
      const std::string_view label = region_label(region.name);
      out_.write(
          fmt::format(R"(<text x="{}" y="{}" text-anchor="end">)", Layout::BAR_LEFT - 8, y + 11));
      // A longer label keeps its first LABEL_CHARACTERS - 1 characters plus the ellipsis, so a
      // 40-character name shows 29 and "…"; the tooltip keeps the full label.
      if (label.size() > LABEL_CHARACTERS) {
        out_.write_xml_text(label.substr(0, LABEL_CHARACTERS - 1));
        out_.write("…");
      } else {
        out_.write_xml_text(label);
      }
      // Width comes from the layout's scale and is at least 1, so even the smallest region still
      // shows.
      const double length = layout_.bar_length(region.cycles);
      out_.write(fmt::format(R"(</text><rect x="{}" y="{}" width=")", Layout::BAR_LEFT, y));
      out_.write_fixed2(length);
      out_.write(fmt::format(R"(" height="{}" fill="#{:06x}"><title>)", Layout::BAR_HEIGHT,
                             Layout::BAR_RGB));
      out_.write_xml_text(label);
      // The percentage compares the region's cycles on the longest tile with the longest tile's
      // total.
      out_.write(fmt::format(
          ": {} cycles in {} samples on {} tiles&#10;per tile: min {} · median {} · p95 {} · "
          "max {}&#10;{} of the longest tile's cycles",
          grouped(region.cycles), grouped(region.samples), grouped(region.tiles),
          grouped(region.tile_cycles.min), grouped(region.tile_cycles.median),
          grouped(region.tile_cycles.p95), grouped(region.tile_cycles.max),
          percent_text(region.longest_tile_cycles, summary_.longest_tile_cycles)));
      out_.write(R"(</title></rect><text x=")");
      // The value label starts 6 units past the bar's end, so it moves with the bar length.
      out_.write_fixed2(Layout::BAR_LEFT + length + 6);
      out_.write(
          fmt::format(R"(" y="{}" class="note">{} · {}</text>)"
                      "\n",
                      y + 11, grouped(region.cycles),
                      percent_text(region.longest_tile_cycles, summary_.longest_tile_cycles)));
    }
    // The line under the last bar, which height() leaves room for.
    const std::uint32_t below = layout_.bar_top(layout_.bars) + 11;
    // With no regions, a "no samples" note; with more regions than bars, a count of those left
    // out; otherwise nothing.
    if (summary_.regions.empty()) {
      out_.write(fmt::format(R"(<text x="{}" y="{}" class="note">no samples</text>)"
                             "\n",
                             Layout::BAR_LEFT, below));
    } else if (layout_.bars < summary_.regions.size()) {
      out_.write(fmt::format(R"(<text x="{}" y="{}" class="note">and {} more regions</text>)"
                             "\n",
                             Layout::BAR_LEFT, below, summary_.regions.size() - layout_.bars));
    }
  }

  void critical_table() {
    out_.write(
        "<section>\n<h2>Tiles critical most often</h2>\n<table>\n<thead><tr><th>physical tile</th>"
        "<th>critical in phases</th><th>cycles the median tile waited</th></tr></thead>\n"
        "<tbody>\n");
    // At most CRITICAL_ROWS rows, taken from the front of critical_tiles in its own order.
    const std::size_t rows = std::min(summary_.critical_tiles.size(), CRITICAL_ROWS);
    for (std::size_t i = 0; i < rows; ++i) {
      const auto& tile = summary_.critical_tiles[i];
      out_.write(fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td></tr>\n", tile.physical_tile,
                             grouped(tile.phases), grouped(tile.waiting_cycles)));
    }
    // The footer counts the rows shown, all critical tiles and all phases.
    out_.write(fmt::format(
        "</tbody>\n</table>\n<p>{} of {} tiles critical in at least one phase of {}</p>\n"
        "</section>\n",
        rows, grouped(summary_.critical_tiles.size()), grouped(summary_.phases.size())));
  }

  // Wraps the caller's stream; every write of the page goes through it.
  detail::TextOutput out_;
  const ProfileSummary& summary_;
  const ProfileSummaryPictureOptions& options_;
  const Layout& layout_;
  // Indexed by physical tile with VX40_TILE_COUNT slots, null for tiles not profiled.
  std::vector<const TileCycleSummary*> by_tile_;
  // Phases each tile was critical in, 0 for tiles not listed.
  std::vector<std::uint64_t> critical_phases_;
};

}  // namespace

std::uint32_t ProfileSummaryLayout::height() const noexcept {
  // One more line below the bars, for a note on the regions left out.
  return bar_top(bars) + BAR_PITCH + PAGE_MARGIN;
}

// Tiles fill rows left to right: the column is physical % MAP_COLUMNS and the row is physical /
// MAP_COLUMNS, so with 64 columns tile 130 is column 2 of row 2.
std::uint32_t ProfileSummaryLayout::cell_left(std::uint32_t physical_tile) noexcept {
  return MAP_LEFT + physical_tile % MAP_COLUMNS * CELL_PITCH;
}

std::uint32_t ProfileSummaryLayout::cell_top(std::uint32_t physical_tile) noexcept {
  return MAP_TOP + physical_tile / MAP_COLUMNS * CELL_PITCH;
}

// Picks one of HEAT_RGB's colours by where total_cycles falls between low and high, after clamping
// it into that range. With five colours, low 100 and high 300, a total of 250 gives above = 150
// and step = 150 * 5 / 200 = 3. A total equal to high gives a step equal to the colour count,
// which min brings down to the last colour.
std::uint32_t ProfileSummaryLayout::heat_rgb(std::uint64_t total_cycles) const noexcept {
  constexpr std::uint64_t STEPS = HEAT_RGB.size();
  // Equal or inverted bounds, as when every tile has the same total, give the last colour and
  // avoid dividing by zero.
  if (high_cycles <= low_cycles) return HEAT_RGB[STEPS - 1];
  const std::uint64_t above = std::clamp(total_cycles, low_cycles, high_cycles) - low_cycles;
  // above never exceeds range, so when range is at most max / STEPS the product above * STEPS
  // cannot overflow; wider ranges go through double.
  const std::uint64_t range = high_cycles - low_cycles;
  // Exact in integers unless the range is too wide to multiply.
  const std::uint64_t step =
      range <= std::numeric_limits<std::uint64_t>::max() / STEPS
          ? above * STEPS / range
          : static_cast<std::uint64_t>(static_cast<double>(above) / static_cast<double>(range) *
                                       static_cast<double>(STEPS));
  return HEAT_RGB[std::min(step, STEPS - 1)];
}

std::uint32_t ProfileSummaryLayout::bar_top(std::size_t bar) const noexcept {
  // Bars stack downward from the chart header, one pitch each, and bar_top(bars) is the line under
  // the last bar.
  return static_cast<std::uint32_t>(chart_top() + CHART_HEADER + bar * BAR_PITCH);
}

double ProfileSummaryLayout::bar_length(std::uint64_t cycles) const noexcept {
  // A zero scale gives every bar the minimum width of 1 and avoids dividing by zero.
  if (bar_cycles == 0) return 1;
  // Cycles are capped at the scale, so a bar spans at most BAR_SPAN; for example, 250 cycles on a
  // 1000-cycle scale is a quarter of BAR_SPAN.
  const double share =
      static_cast<double>(std::min(cycles, bar_cycles)) / static_cast<double>(bar_cycles);
  return std::max(1.0, share * BAR_SPAN);
}

Result<ProfileSummaryLayout> profile_summary_layout(const ProfileSummary& summary,
                                                    const ProfileSummaryPictureOptions& options) {
  // Scans the tiles once for range and validity, then the shown regions for the bar scale.
  ProfileSummaryLayout layout;
  bool first = true;
  for (const TileCycleSummary& tile : summary.tiles) {
    // Rejecting tiles beyond the device here is what lets the page writer index by_tile_ directly.
    if (tile.physical_tile >= VX40_TILE_COUNT) {
      return std::unexpected(
          Error(options.output_name, "",
                fmt::format("physical tile {} is not a tile of the {}-tile device",
                            tile.physical_tile, VX40_TILE_COUNT)));
    }
    // low_cycles starts from the first tile's total rather than its default and then only falls,
    // while high_cycles only rises.
    layout.low_cycles = first ? tile.total_cycles : std::min(layout.low_cycles, tile.total_cycles);
    layout.high_cycles = std::max(layout.high_cycles, tile.total_cycles);
    first = false;
  }
  // No more bars than there are regions, or than options.regions allows.
  layout.bars = std::min(summary.regions.size(), options.regions);
  for (std::size_t bar = 0; bar < layout.bars; ++bar) {
    // The scale is the largest of the shown regions, so the biggest shown bar spans the full
    // BAR_SPAN.
    layout.bar_cycles = std::max(layout.bar_cycles, summary.regions[bar].cycles);
  }
  return layout;
}

Result<void> write_profile_summary_html(std::ostream& out, const ProfileSummary& summary,
                                        const ProfileSummaryPictureOptions& options) {
  const auto layout = profile_summary_layout(summary, options);
  // A layout error comes back as it is, before anything is written.
  if (!layout) return std::unexpected(layout.error());
  SummaryPageWriter writer(out, summary, options, *layout);
  writer.page();
  writer.finish();
  // A failed write anywhere on the page is reported once, at the end, under the output name.
  if (!writer.good()) {
    return std::unexpected(Error(options.output_name, "", "cannot write the output"));
  }
  return {};
}

}  // namespace quarn_io
