/*
 * Renders a memory profile as an SVG picture, or as an HTML page that puts the same SVG beside a
 * table of each tile's peak. memory_map_layout chooses which tiles become panels, sorts them by
 * logical tile, and fixes the address range and phase range that every panel shares.
 * MemoryMapLayout's x and y turn a phase and an address into pixel coordinates inside one panel.
 * write_map builds the layout and hands it to a MemoryMapWriter, which computes each panel's peak
 * up front, writes svg or html as the caller's lambda asks, then flushes and turns a failed stream
 * into an error. Each panel paints its fixed device areas, then its regions by category, then the
 * frame, the axes and the peak marker, so later layers cover earlier ones.
 */
#include "quarn/io/memory_map_picture.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <set>
#include <string_view>

#include "io/text_output.hpp"
#include "quarn/device.hpp"
#include "quarn/io/number_text.hpp"
#include "quarn/runtime/placement/tile_addresses.hpp"
#include "quarn/runtime/profile/memory_peak.hpp"

namespace quarn_io {
namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;
using Layout = MemoryMapLayout;
using quarn_runtime::MemoryPeak;

// A live_until equal to this marks a lifetime that runs to the end; phase_end_of and phases_text
// treat it apart from finite lifetimes.
constexpr std::uint64_t LIVE_TO_END = std::numeric_limits<std::uint64_t>::max();

// The categories in drawing order: aliases last, on top of the homes whose bytes they share.
enum class Category { Home, ExchangeStaging, Other, HomeAlias };
// Walked by tile_panel, which draws one category per pass in this order.
constexpr Category CATEGORIES[] = {Category::Home, Category::ExchangeStaging, Category::Other,
                                   Category::HomeAlias};

// Any category string not matched here, the empty one included, is drawn as Other.
Category category_of(const MemoryRegion& region) {
  if (region.category == "home") return Category::Home;
  if (region.category == "home_alias") return Category::HomeAlias;
  if (region.category == "exchange_staging") return Category::ExchangeStaging;
  return Category::Other;
}

// These names must match the rect classes in the <style> block that svg writes; Other leaves the
// switch so that every path returns a name.
std::string_view css_class(Category category) {
  switch (category) {
    case Category::Home:
      return "home";
    case Category::HomeAlias:
      return "home_alias";
    case Category::ExchangeStaging:
      return "exchange_staging";
    case Category::Other:
      break;
  }
  return "other";
}

// The sum is taken in 64 bits, so it cannot wrap in the address's own type if that type is
// narrower.
std::uint64_t region_end(const MemoryRegion& region) {
  return std::uint64_t{region.address} + region.size;
}

// The last phase a panel needs to show: the end of every finite lifetime, and one phase past the
// start of every lifetime that runs to the end.
std::uint64_t phase_end_of(const TileMemory& tile) {
  // Starting at 1 lets a tile with no regions still span one phase. Example: a region live in [0,
  // 5) gives 5, and one live from 3 to the end gives 4, so the result is 5. A live_from that is
  // itself LIVE_TO_END is kept as it is, so adding 1 cannot wrap.
  std::uint64_t end = 1;
  for (const auto& region : tile.regions) {
    const std::uint64_t last =
        region.live_until == LIVE_TO_END
            ? (region.live_from == LIVE_TO_END ? region.live_from : region.live_from + 1)
            : region.live_until;
    end = std::max(end, last);
  }
  return end;
}

// Finite lifetimes print as half-open ranges, e.g. from 2 until 5 gives "live in phases [2, 5)".
std::string phases_text(std::uint64_t from, std::uint64_t until) {
  if (until == LIVE_TO_END) return fmt::format("live from phase {} to the end", from);
  return fmt::format("live in phases [{}, {})", from, until);
}

// A pixel-aligned rectangle standing for one or more regions too small to draw at their size.
struct Sliver {
  // Edges in whole pixels, with top above bottom on screen.
  double left{}, top{}, right{}, bottom{};
  // The number of regions merged into this rectangle.
  std::size_t count{};
  // The sum of the members' sizes, which can differ from end minus address when members leave gaps
  // or overlap.
  std::uint64_t bytes{};
  // The lowest start and the highest end among the members.
  std::uint64_t address{}, end{};
  std::uint64_t live_from{}, live_until{};
  // The first and last members in the order regions are visited, named in the tooltip; they point
  // into the tile's region vector, so a sliver cannot outlive the tile.
  const MemoryRegion* first{};
  const MemoryRegion* last{};
};

// Writes the picture through a TextOutput and holds references to the profile, the options and the
// layout. Those must outlive the writer, and write_map makes sure they do.
class MemoryMapWriter {
 public:
  // Peaks are stored in panel order, so peaks_[i] belongs to the tile at layout_.panels[i].
  MemoryMapWriter(std::ostream& out, const MemoryProfile& profile, const MemoryMapOptions& options,
                  const Layout& layout)
      : out_(out), profile_(profile), options_(options), layout_(layout) {
    peaks_.reserve(layout_.panels.size());
    for (const std::size_t index : layout_.panels) {
      peaks_.push_back(quarn_runtime::memory_peak(profile_.tiles[index]));
    }
  }

  // The XML declaration is written only for a standalone file, because html embeds the same markup
  // inline. width, height and viewBox share the layout's size, so one user unit is one pixel.
  void svg(bool standalone) {
    if (standalone) out_.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n");
    out_.write(R"(<svg xmlns="http://www.w3.org/2000/svg" width=")");
    out_.write_uint(layout_.width());
    out_.write(R"(" height=")");
    out_.write_uint(layout_.height());
    out_.write(R"(" viewBox="0 0 )");
    out_.write_uint(layout_.width());
    out_.put(' ');
    out_.write_uint(layout_.height());
    out_.write(R"(" font-family="DejaVu Sans, Verdana, sans-serif" font-size="11">)"
               "\n");
    // The doubled braces are fmt escapes for literal CSS braces. The four category fills come from
    // the layout's colour constants, and the fixed areas and lines use fixed colours.
    out_.write(fmt::format(
        "<style>rect.home{{fill:#{:06x}}}rect.home_alias{{fill:#{:06x}}}"
        "rect.exchange_staging{{fill:#{:06x}}}rect.other{{fill:#{:06x}}}"
        "rect.code{{fill:#ececec}}rect.reserved{{fill:#d6d6d6}}rect.interleaved{{fill:#dbe4ef}}"
        ".frame{{fill:none;stroke:#666}}.tick{{stroke:#666}}"
        ".limit{{stroke:#8c6d00;stroke-dasharray:4 3}}.peak{{stroke:#d62728;stroke-dasharray:3 2}}"
        ".note{{fill:#555;font-size:10px}}</style>\n",
        Layout::HOME_RGB, Layout::HOME_ALIAS_RGB, Layout::EXCHANGE_STAGING_RGB, Layout::OTHER_RGB));
    // The whole picture is first painted in the free colour, so any address nothing covers reads
    // as free memory.
    out_.write(fmt::format(R"(<rect width="{}" height="{}" fill="#{:06x}"/>)"
                           "\n",
                           layout_.width(), layout_.height(), Layout::FREE_RGB));
    header();
    for (std::size_t panel = 0; panel < layout_.panels.size(); ++panel) {
      tile_panel(panel, profile_.tiles[layout_.panels[panel]]);
    }
    out_.write("</svg>\n");
  }

  // The page is a flex row with the SVG on the left and the peak table on the right.
  void html() {
    out_.write("<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>");
    out_.write_xml_text(options_.title);
    out_.write(
        "</title>\n<style>\n"
        "body{margin:0;background:#fff;color:#222;font:12px 'DejaVu Sans',Verdana,sans-serif}\n"
        "main{display:flex;align-items:flex-start}\n"
        "main>svg{display:block;flex:none}\n"
        "section{padding:8px 16px}\n"
        "h2{font-size:14px;margin:6px 0 8px}\n"
        "table{border-collapse:collapse}\n"
        "th,td{padding:2px 8px;border-bottom:1px solid #ddd;text-align:right;white-space:nowrap}\n"
        "th{background:#f3f3f3}\n"
        "</style>\n</head>\n<body>\n<main>\n");
    svg(false);
    // The table's columns are the categories any drawn tile peaks with.
    std::set<std::string> categories;
    // A std::set sorts the names and drops duplicates, so every row lists its columns in the same
    // order.
    for (const MemoryPeak& peak : peaks_) {
      for (const auto& [category, bytes] : peak.by_category) categories.insert(category);
    }
    out_.write(
        "<section>\n<h2>Peak bytes in use per tile</h2>\n<table>\n<thead><tr><th>tile</th>"
        "<th>physical</th><th>peak bytes</th><th>at phase</th>");
    for (const auto& category : categories) {
      out_.write("<th>");
      out_.write_xml_text(category);
      out_.write("</th>");
    }
    out_.write("</tr></thead>\n<tbody>\n");
    for (std::size_t panel = 0; panel < peaks_.size(); ++panel) {
      const auto& tile = profile_.tiles[layout_.panels[panel]];
      const MemoryPeak& peak = peaks_[panel];
      // memory_peak records a phase only when some bytes are in use, so a zero peak shows a dash
      // in place of a phase.
      out_.write(fmt::format("<tr><td>{}</td><td>{}</td><td>{}</td><td>{}</td>", tile.logical_tile,
                             tile.physical_tile, grouped(peak.bytes),
                             peak.bytes == 0 ? "-" : std::to_string(peak.phase)));
      for (const auto& category : categories) {
        // A category this tile never reaches at its peak prints 0.
        const auto found = peak.by_category.find(category);
        out_.write(fmt::format("<td>{}</td>",
                               grouped(found == peak.by_category.end() ? 0 : found->second)));
      }
      out_.write("</tr>\n");
    }
    out_.write("</tbody>\n</table>\n</section>\n</main>\n</body>\n</html>\n");
  }

  // write_map calls finish before good, so a write error that appears only when the buffer is
  // flushed is still reported.
  void finish() { out_.flush(); }
  [[nodiscard]] bool good() const { return out_.good(); }

 private:
  // Draws the title, a line that states the ranges shown, and a legend row at y 52.
  void header() {
    out_.write(fmt::format(R"(<text x="{}" y="24" font-size="16" font-weight="bold">)",
                           Layout::PAGE_MARGIN));
    out_.write_xml_text(options_.title);
    out_.write("</text>\n");
    out_.write(fmt::format(
        R"(<text x="{}" y="42" class="note">{} tiles · phases [0, {}) · addresses [0x{:x}, 0x{:x}), low at the bottom · hover a rectangle for its region</text>)"
        "\n",
        Layout::PAGE_MARGIN, layout_.panels.size(), layout_.phase_end, layout_.memory_base,
        layout_.memory_end));
    double x = Layout::PAGE_MARGIN;
    const auto swatch = [&](std::string_view css, std::string_view label) {
      out_.write(fmt::format(R"(<rect class="{}" x="{}" y="52" width="12" height="12"/>)", css, x));
      out_.write(fmt::format(R"(<text x="{}" y="62">{}</text>)", x + 16, label));
      // Estimates the label's width as 7 px per character plus 24 px for the swatch and the gap;
      // "home" moves x on by 52.
      x += 24 + 7 * static_cast<double>(label.size());
    };
    swatch("home", "home");
    swatch("home_alias", "home_alias");
    swatch("exchange_staging", "exchange_staging");
    swatch("other", "other category");
    swatch("code", "executable code area");
    swatch("reserved", "reserved window");
    swatch("interleaved", "interleaved memory");
    out_.write(
        fmt::format(R"(<path class="peak" d="M{} 52v12"/><text x="{}" y="62">peak in use</text>)"
                    "\n",
                    x + 4, x + 12));
  }

  // The two text lines sit 26 and 13 px above the plot. Drawing order matters here: fixed areas,
  // then the categories, then the frame and axes over them, and the peak marker last.
  void tile_panel(std::size_t panel, const TileMemory& tile) {
    const double left = layout_.plot_left(panel);
    const double top = layout_.plot_top(panel);
    const double bottom = top + Layout::PLOT_HEIGHT;
    const MemoryPeak& peak = peaks_[panel];

    out_.write(fmt::format(R"(<g><text x="{}" y="{}" font-weight="bold">tile {} · physical {})"
                           R"(</text><text x="{}" y="{}" class="note">)",
                           left, top - 26, tile.logical_tile, tile.physical_tile, left, top - 13));
    if (peak.bytes == 0) {
      out_.write("nothing in use");
    } else {
      out_.write(fmt::format("peak {} bytes (0x{:x}) at phase {}", grouped(peak.bytes), peak.bytes,
                             peak.phase));
    }
    out_.write("</text>\n");
    fixed_areas(panel);
    for (const Category category : CATEGORIES) regions(panel, tile, category);
    out_.write(fmt::format(R"(<rect class="frame" x="{}" y="{}" width="{}" height="{}"/>)"
                           "\n",
                           left, top, Layout::PLOT_WIDTH, Layout::PLOT_HEIGHT));
    axes(panel);
    // The marker is drawn only when something is in use and the peak phase lies inside the drawn
    // range. It goes in the middle of that phase's column: with phase_end 10, phase 3 sits at 0.35
    // of the plot width. A 10 px downward triangle sits just above the plot.
    if (peak.bytes != 0 && peak.phase < layout_.phase_end) {
      const double x = (layout_.x(panel, peak.phase) + layout_.x(panel, peak.phase + 1)) / 2;
      out_.write(R"(<path class="peak" d="M)");
      out_.write_fixed2(x);
      out_.write(fmt::format(R"( {}V{}"/><path fill="#d62728" d="M)", top, bottom));
      out_.write_fixed2(x - 5);
      out_.write(fmt::format(R"( {}h10l-5 8z"><title>peak {} bytes at phase {}</title></path>)",
                             top - 9, grouped(peak.bytes), peak.phase));
      out_.put('\n');
    }
    out_.write("</g>\n");
  }

  // Fills the full plot width over [address, end). A band wholly outside the shown addresses is
  // skipped, and y clamps one that is partly outside. Higher addresses are drawn higher, so the
  // top comes from end and the height is y(address) minus that top.
  void band(std::size_t panel, std::string_view css, std::uint64_t address, std::uint64_t end) {
    if (end <= layout_.memory_base || address >= layout_.memory_end) return;
    const double top = layout_.y(panel, end);
    out_.write(fmt::format(R"(<rect class="{}" x="{}" y=")", css, layout_.plot_left(panel)));
    out_.write_fixed2(top);
    out_.write(fmt::format(R"(" width="{}" height=")", Layout::PLOT_WIDTH));
    out_.write_fixed2(layout_.y(panel, address) - top);
    out_.write("\"/>\n");
  }

  void fixed_areas(std::size_t panel) {
    using namespace quarn_runtime;
    // Drawn before any region, so regions paint over these bands.
    band(panel, "code", quarn::device::ORDINARY_LOW_REGION.start,
         quarn::device::ORDINARY_LOW_REGION.end);
    band(panel, "reserved", quarn::device::RESERVED_WINDOW.start,
         quarn::device::RESERVED_WINDOW.end);
    band(panel, "interleaved", quarn::device::INTERLEAVED_REGION.start,
         quarn::device::INTERLEAVED_REGION.end);
  }

  // Draws address labels on the left, phase labels below, and notes in the right margin for the
  // fixed areas and the interleaved limit.
  void axes(std::size_t panel) {
    using namespace quarn_runtime;
    const double left = layout_.plot_left(panel);
    const double top = layout_.plot_top(panel);
    const double right = left + Layout::PLOT_WIDTH;
    const double bottom = top + Layout::PLOT_HEIGHT;
    const std::uint64_t base = layout_.memory_base;
    const std::uint64_t end = layout_.memory_end;

    // Address ticks at multiples of a power of two giving about six, plus both ends; a multiple
    // too close to an end for its label to fit is left out.
    std::uint64_t step = 1;
    while (step * 6 < end - base) step *= 2;
    std::vector<std::uint64_t> ticks{base};
    // The first multiple of step strictly above base. Example: base 0 and end 0x10000 leave step
    // at 0x4000 (0x2000 times 6 is still below the span), giving ticks 0x4000, 0x8000 and 0xc000
    // between the two ends.
    for (std::uint64_t tick = (base / step + 1) * step; tick < end; tick += step) {
      // A tick needs at least 14 px of clearance from both ends so that labels do not overlap.
      if (layout_.y(panel, base) - layout_.y(panel, tick) >= 14 &&
          layout_.y(panel, tick) - layout_.y(panel, end) >= 14) {
        ticks.push_back(tick);
      }
    }
    ticks.push_back(end);
    // All tick strokes gather in one path, written once after the labels.
    std::string path;
    for (const std::uint64_t tick : ticks) {
      const double y = layout_.y(panel, tick);
      fmt::format_to(std::back_inserter(path), "M{} {:.2f}h-4", left, y);
      out_.write(fmt::format(R"(<text x="{}" y="{:.2f}" text-anchor="end">0x{:x}</text>)", left - 6,
                             y + 4, tick));
    }

    // Phase ticks at multiples of 1, 2 or 5 times a power of ten giving at most eight.
    std::uint64_t phase_step = 1;
    // Tries 1, 2 and 5 times each power of ten until at most eight steps fit. Example: phase_end
    // 30 stops at 5 (ticks 0 to 30), and phase_end 100 stops at 20.
    for (std::uint64_t scale = 1; layout_.phase_end / phase_step > 8; scale *= 10) {
      for (const std::uint64_t factor : {1U, 2U, 5U}) {
        phase_step = factor * scale;
        if (layout_.phase_end / phase_step <= 8) break;
      }
      // Stops before scale gets large enough for the next factor times scale to wrap.
      if (scale > std::numeric_limits<std::uint64_t>::max() / 100) break;
    }
    for (std::uint64_t phase = 0; phase <= layout_.phase_end; phase += phase_step) {
      const double x = layout_.x(panel, phase);
      fmt::format_to(std::back_inserter(path), "M{:.2f} {}v4", x, bottom);
      out_.write(fmt::format(R"(<text x="{:.2f}" y="{}" text-anchor="middle">{}</text>)", x,
                             bottom + 15, phase));
      // Ends when the next tick would pass phase_end; with phase_end 30 and step 5 the loop stops
      // after labelling 30. It also keeps phase += phase_step from wrapping.
      if (layout_.phase_end - phase < phase_step) break;
    }
    out_.write(fmt::format(R"(<path class="tick" d="{}"/>)", path));
    out_.write(fmt::format(R"(<text x="{}" y="{}" text-anchor="middle" class="note">phase</text>)",
                           left + Layout::PLOT_WIDTH / 2, bottom + 29));

    // The fixed areas, named in the right margin.
    const auto label = [&](std::uint64_t address, std::uint64_t area_end, std::string_view text) {
      // An area wholly outside the shown addresses gets no note; any other note is centred on the
      // visible part of the area.
      if (area_end <= base || address >= end) return;
      const double y = (layout_.y(panel, address) + layout_.y(panel, area_end)) / 2;
      out_.write(
          fmt::format(R"(<text x="{}" y="{:.2f}" class="note">{}</text>)", right + 6, y + 4, text));
    };
    label(quarn::device::RESERVED_WINDOW.start, quarn::device::RESERVED_WINDOW.end, "reserved");
    // The code area note spans from the end of the reserved window to the end of the ordinary low
    // region.
    label(quarn::device::RESERVED_WINDOW.end, quarn::device::ORDINARY_LOW_REGION.end, "code area");
    const std::uint64_t limit = quarn_package::QUARN21_INTERLEAVED_MEMORY_LIMIT;
    // The dashed limit line appears only when the limit falls strictly inside the shown range,
    // with one note below the line and one above it.
    if (limit > base && limit < end) {
      const double y = layout_.y(panel, limit);
      out_.write(fmt::format(R"(<path class="limit" d="M{} {:.2f}H{}"/>)", left, y, right + 4));
      out_.write(fmt::format(
          R"(<text x="{}" y="{:.2f}" class="note">interleaved</text><text x="{}" y="{:.2f}" class="note">limit 0x{:x}</text>)",
          right + 6, y + 13, right + 6, y - 3, limit));
    }
    out_.put('\n');
  }

  // Draws the regions of one category in address order, merging slivers as they come.
  void regions(std::size_t panel, const TileMemory& tile, Category category) {
    std::optional<Sliver> pending;
    for (const auto& region : tile.regions) {
      if (category_of(region) != category) continue;
      const std::uint64_t end = region_end(region);
      // Skips empty regions, empty lifetimes, regions wholly outside the address range, and
      // regions that start at or after phase_end.
      if (region.size == 0 || region.live_from >= region.live_until || end <= layout_.memory_base ||
          region.address >= layout_.memory_end || region.live_from >= layout_.phase_end) {
        continue;
      }
      const double left = layout_.x(panel, region.live_from);
      const double right = layout_.x(panel, region.live_until);
      const double top = layout_.y(panel, end);
      const double bottom = layout_.y(panel, region.address);
      // A region at least one pixel wide and tall is drawn at its true size. Going on without
      // flushing leaves any pending sliver open, so that sliver can still merge with later ones.
      if (right - left >= 1 && bottom - top >= 1) {
        rect(category, left, top, right, bottom);
        out_.write("<title>");
        region_tooltip(region);
        out_.write("</title></rect>\n");
        continue;
      }
      // Snaps outward to whole pixels and keeps at least one pixel each way. Example: left 10.3
      // and right 10.6 become 10 and 11; top 50.2 and bottom 50.4 become 50 and 51.
      Sliver sliver{.left = std::floor(left),
                    .top = std::floor(top),
                    .right = std::max(std::ceil(right), std::floor(left) + 1),
                    .bottom = std::max(std::ceil(bottom), std::floor(top) + 1),
                    .count = 1,
                    .bytes = region.size,
                    .address = region.address,
                    .end = end,
                    .live_from = region.live_from,
                    .live_until = region.live_until,
                    .first = &region,
                    .last = &region};
      // A merged rectangle stays the exact union of its members' pixels: either its rows are
      // the newcomer's and their columns touch, or its columns are and their rows touch.
      const bool same_rows = pending && pending->top == sliver.top &&
                             pending->bottom == sliver.bottom && sliver.left <= pending->right &&
                             pending->left <= sliver.right;
      // Example: a pending sliver covering columns 10 to 11 and a newcomer at 11 to 12 on the same
      // rows merge into columns 10 to 12.
      const bool same_columns = pending && pending->left == sliver.left &&
                                pending->right == sliver.right && sliver.top <= pending->bottom &&
                                pending->top <= sliver.bottom;
      if (same_rows || same_columns) {
        pending->left = std::min(pending->left, sliver.left);
        pending->right = std::max(pending->right, sliver.right);
        pending->top = std::min(pending->top, sliver.top);
        pending->bottom = std::max(pending->bottom, sliver.bottom);
        ++pending->count;
        pending->bytes += sliver.bytes;
        pending->address = std::min(pending->address, sliver.address);
        pending->end = std::max(pending->end, sliver.end);
        pending->live_from = std::min(pending->live_from, sliver.live_from);
        pending->live_until = std::max(pending->live_until, sliver.live_until);
        pending->last = &region;
        continue;
      }
      // A sliver that cannot merge flushes the pending one and becomes the new pending sliver.
      if (pending) draw_sliver(category, *pending);
      pending = sliver;
    }
    // The last sliver of the category is drawn here, after the loop.
    if (pending) draw_sliver(category, *pending);
  }

  // Leaves the rect element open; the caller writes its title and then closes it.
  void rect(Category category, double left, double top, double right, double bottom) {
    out_.write(R"(<rect class=")");
    out_.write(css_class(category));
    out_.write(R"(" x=")");
    out_.write_fixed2(left);
    out_.write(R"(" y=")");
    out_.write_fixed2(top);
    out_.write(R"(" width=")");
    out_.write_fixed2(right - left);
    out_.write(R"(" height=")");
    out_.write_fixed2(bottom - top);
    out_.write(R"(">)");
  }

  // Writes the name, the category with any tensor id, the address range and size, and the
  // lifetime, one per line of the tooltip.
  void region_tooltip(const MemoryRegion& region) {
    out_.write_xml_text(region.name);
    out_.put('\n');
    out_.write_xml_text(region.category);
    if (region.tensor) out_.write(fmt::format(" · tensor {}", *region.tensor));
    out_.write(fmt::format("\n[0x{:x}, 0x{:x}) · {} bytes\n", region.address, region_end(region),
                           grouped(region.size)));
    out_.write(phases_text(region.live_from, region.live_until));
  }

  void draw_sliver(Category category, const Sliver& sliver) {
    rect(category, sliver.left, sliver.top, sliver.right, sliver.bottom);
    out_.write("<title>");
    // A sliver of one region shows that region's own tooltip and notes that it was enlarged.
    if (sliver.count == 1) {
      region_tooltip(*sliver.first);
      out_.write("\n(smaller than a pixel, drawn one pixel large)");
    } else {
      // A merged sliver reports the union of its members' ranges and lifetimes, and names the
      // first and last members.
      out_.write(fmt::format(
          "{} regions smaller than a pixel, merged\n[0x{:x}, 0x{:x}) · {} bytes in these regions\n",
          sliver.count, sliver.address, sliver.end, grouped(sliver.bytes)));
      out_.write(phases_text(sliver.live_from, sliver.live_until));
      out_.write("\nfirst: ");
      out_.write_xml_text(sliver.first->name);
      out_.write("\nlast: ");
      out_.write_xml_text(sliver.last->name);
    }
    out_.write("</title></rect>\n");
  }

  // Every write goes through this wrapper over the caller's stream, and good() reports its state.
  detail::TextOutput out_;
  const MemoryProfile& profile_;
  const MemoryMapOptions& options_;
  const Layout& layout_;
  // The peak of each panel's tile, for its marker and the HTML table.
  std::vector<MemoryPeak> peaks_;
};

// Write chooses the document; a layout error is returned before any byte reaches out.
template <class Write>
Result<void> write_map(std::ostream& out, const MemoryProfile& profile,
                       const MemoryMapOptions& options, Write write) {
  auto layout = memory_map_layout(profile, options);
  if (!layout) return std::unexpected(layout.error());
  MemoryMapWriter writer(out, profile, options, *layout);
  write(writer);
  writer.finish();
  if (!writer.good()) {
    // Stream failures become one error that names the output.
    return std::unexpected(Error(options.output_name, "", "cannot write the output"));
  }
  return {};
}

}  // namespace

// Counts the panels across as the panel count clamped to between 1 and columns. Example: 4 columns
// with 2 panels give a page two panels wide, and no panels still give one panel's width.
std::uint32_t MemoryMapLayout::width() const noexcept {
  const auto used = static_cast<std::uint32_t>(
      std::clamp<std::size_t>(panels.size(), 1, std::max<std::uint32_t>(columns, 1)));
  return 2 * PAGE_MARGIN + used * PANEL_WIDTH;
}

// Rows round up: 5 panels in 4 columns make 2 rows. No panels make no rows, which leaves the
// header and the margin.
std::uint32_t MemoryMapLayout::height() const noexcept {
  const std::size_t per_row = std::max<std::uint32_t>(columns, 1);
  const std::size_t rows = (panels.size() + per_row - 1) / per_row;
  return static_cast<std::uint32_t>(PAGE_HEADER + rows * PANEL_HEIGHT + PAGE_MARGIN);
}

// The column is panel % columns and the row, in plot_top, is panel / columns: with 3 columns,
// panel 4 sits in column 1 of row 1.
std::uint32_t MemoryMapLayout::plot_left(std::size_t panel) const noexcept {
  return static_cast<std::uint32_t>(
      PAGE_MARGIN + panel % std::max<std::uint32_t>(columns, 1) * PANEL_WIDTH + PLOT_LEFT);
}

std::uint32_t MemoryMapLayout::plot_top(std::size_t panel) const noexcept {
  return static_cast<std::uint32_t>(
      PAGE_HEADER + panel / std::max<std::uint32_t>(columns, 1) * PANEL_HEIGHT + PLOT_TOP);
}

// The phase is clamped to phase_end, and a zero phase_end is treated as 1 to avoid dividing by
// zero. Example: phase_end 10 and phase 5 give the middle of the plot.
double MemoryMapLayout::x(std::size_t panel, std::uint64_t phase) const noexcept {
  const double share = static_cast<double>(std::min(phase, phase_end)) /
                       static_cast<double>(std::max<std::uint64_t>(phase_end, 1));
  return plot_left(panel) + share * PLOT_WIDTH;
}

// Low addresses sit at the bottom. Example: base 0x1000 and end 0x3000 put 0x2000 halfway down;
// addresses outside the range clamp to the plot's edges.
double MemoryMapLayout::y(std::size_t panel, std::uint64_t address) const noexcept {
  const std::uint64_t clamped = std::clamp(address, memory_base, memory_end);
  const double share = static_cast<double>(clamped - memory_base) /
                       static_cast<double>(std::max<std::uint64_t>(memory_end - memory_base, 1));
  return plot_top(panel) + (1.0 - share) * PLOT_HEIGHT;
}

// Fails on a profile with no bytes or on zero columns. When options.tiles is set, only tiles whose
// logical number it contains become panels. phase_end is the largest phase_end_of over those tiles
// and never less than 1.
Result<MemoryMapLayout> memory_map_layout(const MemoryProfile& profile,
                                          const MemoryMapOptions& options) {
  const auto fail = [&](std::string_view what) {
    return std::unexpected(Error(options.output_name, "", std::string(what)));
  };
  if (profile.memory_size == 0) return fail("the memory profile covers no bytes");
  if (options.columns == 0) return fail("a memory map needs at least one column");
  MemoryMapLayout layout{.columns = options.columns,
                         .memory_base = profile.memory_base,
                         .memory_end = std::uint64_t{profile.memory_base} + profile.memory_size,
                         .phase_end = 1};
  for (std::size_t index = 0; index < profile.tiles.size(); ++index) {
    const auto& tile = profile.tiles[index];
    if (options.tiles && !options.tiles->contains(tile.logical_tile)) continue;
    layout.panels.push_back(index);
    layout.phase_end = std::max(layout.phase_end, phase_end_of(tile));
  }
  // A stable sort keeps profile order among tiles that share a logical number.
  std::ranges::stable_sort(layout.panels, [&](std::size_t a, std::size_t b) {
    return profile.tiles[a].logical_tile < profile.tiles[b].logical_tile;
  });
  return layout;
}

Result<void> write_memory_map_svg(std::ostream& out, const MemoryProfile& profile,
                                  const MemoryMapOptions& options) {
  return write_map(out, profile, options, [](MemoryMapWriter& writer) { writer.svg(true); });
}

Result<void> write_memory_map_html(std::ostream& out, const MemoryProfile& profile,
                                   const MemoryMapOptions& options) {
  return write_map(out, profile, options, [](MemoryMapWriter& writer) { writer.html(); });
}

}  // namespace quarn_io
