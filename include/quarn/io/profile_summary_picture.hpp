#pragma once

// A profile summary as a self-contained HTML page (no script, nothing fetched from elsewhere): a
// heat map of the device's tiles coloured by their total cycles, a bar chart of the cycles of
// each semantic region, and a table of the tiles that are critical most often.
//
// The heat map lays the 1,472 tiles out by physical identifier, 64 to a row as the device's
// topology groups them: tile p is in row p / 64, column p % 64, row 0 at the top. A tile's colour
// is one of nine steps from light to dark between the fewest and the most total cycles of any
// profiled tile; tiles the profile does not cover are grey. Each tile's tooltip (an SVG `<title>`)
// gives its figures. The bars are the regions with the most cycles, longest first, each as long as
// its cycles against the largest. Both are drawn in one SVG at the page's top left corner.

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "quarn/io/error.hpp"
#include "quarn/runtime/profile/profile_summary.hpp"

namespace quarn_io {

struct ProfileSummaryPictureOptions {
  // Shown at the top of the page, such as the report's name.
  std::string title = "profile summary";
  // Regions drawn as bars; the others are counted in a note.
  std::size_t regions = 40;
  // Names the output in error messages.
  std::string output_name = "profile summary";
};

// Where everything goes, in SVG user units (CSS pixels at scale 1); every edge is a whole number.
struct ProfileSummaryLayout {
  static constexpr std::uint32_t PAGE_MARGIN = 8;
  static constexpr std::uint32_t PAGE_HEADER = 64;
  // Tiles per row of the heat map, and its rows.
  static constexpr std::uint32_t MAP_COLUMNS = 64;
  static constexpr std::uint32_t MAP_ROWS = 23;
  // From one tile's square to the next, and the square's side.
  static constexpr std::uint32_t CELL_PITCH = 18;
  static constexpr std::uint32_t CELL_SIZE = 16;
  // Left and top edges of tile 0's square.
  static constexpr std::uint32_t MAP_LEFT = 56;
  static constexpr std::uint32_t MAP_TOP = PAGE_HEADER + 20;
  // Below the map: its legend, then the bar chart's title.
  static constexpr std::uint32_t LEGEND_HEIGHT = 56;
  static constexpr std::uint32_t CHART_HEADER = 28;
  static constexpr std::uint32_t BAR_LEFT = 232;
  static constexpr std::uint32_t BAR_SPAN = 640;  // the longest bar
  static constexpr std::uint32_t BAR_HEIGHT = 14;
  static constexpr std::uint32_t BAR_PITCH = 18;
  static constexpr std::uint32_t WIDTH = MAP_LEFT + MAP_COLUMNS * CELL_PITCH + 24;

  static constexpr std::uint32_t BAR_RGB = 0x4E79A7;
  static constexpr std::uint32_t UNPROFILED_RGB = 0xE3E3E3;
  static constexpr std::uint32_t BACKGROUND_RGB = 0xFFFFFF;
  // The heat map's steps, fewest cycles first: a tile with `total` cycles takes step
  // floor(9 * (total - low) / (high - low)), the most cycles the last.
  static constexpr std::array<std::uint32_t, 9> HEAT_RGB = {
      0xFFFFCC, 0xFFEDA0, 0xFED976, 0xFEB24C, 0xFD8D3C, 0xFC4E2A, 0xE31A1C, 0xBD0026, 0x800026};

  // Bars drawn, and the cycles of the longest.
  std::size_t bars{};
  std::uint64_t bar_cycles{};
  // The fewest and the most total cycles of a profiled tile.
  std::uint64_t low_cycles{};
  std::uint64_t high_cycles{};

  [[nodiscard]] std::uint32_t width() const noexcept { return WIDTH; }
  [[nodiscard]] std::uint32_t height() const noexcept;
  // Left and top edges of the square of `physical_tile`. REQUIRES: a tile of the device.
  [[nodiscard]] static std::uint32_t cell_left(std::uint32_t physical_tile) noexcept;
  [[nodiscard]] static std::uint32_t cell_top(std::uint32_t physical_tile) noexcept;
  // The colour of a profiled tile with `total_cycles`.
  [[nodiscard]] std::uint32_t heat_rgb(std::uint64_t total_cycles) const noexcept;
  // Top edge of bar `bar`, and the length of a bar of `cycles`, at least one pixel.
  [[nodiscard]] std::uint32_t bar_top(std::size_t bar) const noexcept;
  [[nodiscard]] double bar_length(std::uint64_t cycles) const noexcept;
};

// The layout of `summary`'s page. Fails with "physical tile {} is not a tile of the 1472-tile
// device" for a tile it cannot place.
[[nodiscard]] Result<ProfileSummaryLayout> profile_summary_layout(
    const quarn_runtime::ProfileSummary& summary, const ProfileSummaryPictureOptions& options);

// Streams the page. Fails as the layout does, and with "cannot write the output" when the stream
// fails.
[[nodiscard]] Result<void> write_profile_summary_html(
    std::ostream& out, const quarn_runtime::ProfileSummary& summary,
    const ProfileSummaryPictureOptions& options = {});

}  // namespace quarn_io
