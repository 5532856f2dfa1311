#pragma once

// The memory profile drawn as a map of address against phase: SVG, and a self-contained HTML page
// that holds the same picture beside a table of every tile's peak.
//
// Each selected tile is one small panel, in logical tile order, left to right in rows. In a panel
// x is the phase (from 0 to the end of the last finite lifetime) and y the tile-memory address,
// low addresses at the bottom, with hex ticks; the executable code area, the reserved window and
// the interleaved region are shaded and the interleaved-memory limit 0x88000 is a dashed line.
// Each region is a rectangle over its address range and live phases, coloured by category, with a
// tooltip giving its name, tensor, address range, size and live phases; a region live to the end
// of the program reaches the right edge. A dashed red line and a triangle mark the phase of the
// tile's peak. Regions smaller than a pixel in either direction are drawn on whole pixels, at
// least one pixel large, and consecutive ones of one category (in address order) are merged into
// one rectangle while it stays the exact union of their pixels; its tooltip says how many regions
// it merges.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "quarn/io/error.hpp"
#include "quarn/io/tile_selection.hpp"
#include "quarn/package.hpp"

namespace quarn_io {

struct MemoryMapOptions {
  // Shown at the top of the picture, such as the program's name.
  std::string title = "memory map";
  // The logical tiles drawn; every tile when not given.
  std::optional<TileSelection> tiles;
  // Panels per row.
  std::uint32_t columns = 3;
  // Names the output in error messages.
  std::string output_name = "memory map";
};

// Where everything goes, in SVG user units (CSS pixels at scale 1). Every coordinate that a panel
// starts at is a whole number, so one unit is one pixel of a rendering at scale 1.
struct MemoryMapLayout {
  static constexpr std::uint32_t PAGE_MARGIN = 8;
  static constexpr std::uint32_t PAGE_HEADER = 72;
  static constexpr std::uint32_t PLOT_LEFT = 72;  // from a panel's left edge to its plot
  static constexpr std::uint32_t PLOT_TOP = 44;   // from a panel's top edge to its plot
  static constexpr std::uint32_t PLOT_WIDTH = 320;
  static constexpr std::uint32_t PLOT_HEIGHT = 256;
  static constexpr std::uint32_t PANEL_WIDTH = 520;
  static constexpr std::uint32_t PANEL_HEIGHT = 336;
  // Colours of the categories, of other categories, and of memory where nothing lives.
  static constexpr std::uint32_t HOME_RGB = 0x4E79A7;
  static constexpr std::uint32_t HOME_ALIAS_RGB = 0xF28E2B;
  static constexpr std::uint32_t EXCHANGE_STAGING_RGB = 0x59A14F;
  static constexpr std::uint32_t OTHER_RGB = 0xB07AA1;
  static constexpr std::uint32_t FREE_RGB = 0xFFFFFF;

  // Indices into the profile's tiles, one per panel, by logical tile (stable).
  std::vector<std::size_t> panels;
  std::uint32_t columns{};
  std::uint64_t memory_base{};
  std::uint64_t memory_end{};
  // Phases drawn: [0, phase_end).
  std::uint64_t phase_end{};

  [[nodiscard]] std::uint32_t width() const noexcept;
  [[nodiscard]] std::uint32_t height() const noexcept;
  // Left and top edges of the plot area of `panel`.
  [[nodiscard]] std::uint32_t plot_left(std::size_t panel) const noexcept;
  [[nodiscard]] std::uint32_t plot_top(std::size_t panel) const noexcept;
  // The x of the start of `phase` and the y of `address` in `panel`, clamped to the plot.
  [[nodiscard]] double x(std::size_t panel, std::uint64_t phase) const noexcept;
  [[nodiscard]] double y(std::size_t panel, std::uint64_t address) const noexcept;
};

// The layout of the selected tiles. Fails with "the memory profile covers no bytes" or "a memory
// map needs at least one column".
[[nodiscard]] Result<MemoryMapLayout> memory_map_layout(
    const quarn_package::memory_profile::MemoryProfile& profile, const MemoryMapOptions& options);

// Streams the picture as a standalone SVG document. Fails as `memory_map_layout` does, and with
// "cannot write the output" when the stream fails.
[[nodiscard]] Result<void> write_memory_map_svg(
    std::ostream& out, const quarn_package::memory_profile::MemoryProfile& profile,
    const MemoryMapOptions& options = {});

// Streams an HTML page, with no script and nothing fetched from elsewhere, that holds the same SVG
// at its top left corner and, to its right, a table of each drawn tile's peak. Fails as the SVG
// writer does.
[[nodiscard]] Result<void> write_memory_map_html(
    std::ostream& out, const quarn_package::memory_profile::MemoryProfile& profile,
    const MemoryMapOptions& options = {});

}  // namespace quarn_io
