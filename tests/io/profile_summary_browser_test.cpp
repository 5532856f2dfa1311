// Renders a profile summary's page in headless Chromium and reads the screenshot's pixels: each
// tile's colour where the heat map puts it, grey where a tile was not profiled, and each region's
// bar as long as its cycles. The pictures are kept in the build tree (io-browser/).

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <utility>
#include <variant>

#include "quarn/io/profile_summary_picture.hpp"
#include "tests/io/browser.hpp"
#include "tests/io/png_image.hpp"

namespace quarn_io {
namespace {

namespace fs = std::filesystem;
using Layout = ProfileSummaryLayout;
using quarn_io_test::PngImage;
using quarn_runtime::ProfileSummary;

// Tiles at the corners and in the middle of the device with totals from 0 to 900 cycles, so
// that each falls in a known step of the colour scale, and three regions of 1000, 500 and 10
// cycles.
ProfileSummary generated_summary() {
  ProfileSummary summary{.longest_tile = 1471, .longest_tile_cycles = 900};
  const std::pair<std::uint32_t, std::uint64_t> totals[] = {
      {0, 0}, {63, 450}, {64, 100}, {330, 899}, {777, 200}, {1408, 850}, {1471, 900}};
  for (const auto& [physical, total] : totals) {
    summary.tiles.push_back({.physical_tile = physical, .samples = 1, .total_cycles = total});
  }
  summary.regions = {{.name = "encoder_layer_0", .cycles = 1000},
                     {.name = "embedding", .cycles = 500},
                     {.name = "", .cycles = 10}};
  return summary;
}

struct Probe {
  const char* what;
  std::uint32_t x, y;
  std::uint32_t rgb;
};

TEST(ProfileSummaryInBrowser, TilesAndBarsAreWhereTheLayoutPutsThem) {
  if (!quarn_io_test::chromium_installed()) {
    GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); the "
                    "profile summary was not rendered";
  }
  const fs::path directory(QUARN_IO_TEST_OUTPUT);
  fs::create_directories(directory);
  const ProfileSummary summary = generated_summary();
  const ProfileSummaryPictureOptions options{.title = "generated profile summary"};
  const auto layout = profile_summary_layout(summary, options);
  ASSERT_TRUE(layout) << layout.error();
  const fs::path html = directory / "profile_summary.html";
  {
    std::ofstream out(html);
    ASSERT_TRUE(write_profile_summary_html(out, summary, options));
  }
  const fs::path png = directory / "profile_summary.png";
  ASSERT_TRUE(quarn_io_test::screenshot(html, png, layout->width(), layout->height()))
      << "see " << png.string() << ".log";
  const auto read = quarn_io_test::read_png(png);
  ASSERT_TRUE(std::holds_alternative<PngImage>(read)) << std::get<std::string>(read);
  const auto& image = std::get<PngImage>(read);
  ASSERT_GE(image.width, layout->width());
  ASSERT_GE(image.height, layout->height());

  const auto tile = [&](const char* what, std::uint32_t physical, std::uint32_t rgb) {
    return Probe{what, Layout::cell_left(physical) + Layout::CELL_SIZE / 2,
                 Layout::cell_top(physical) + Layout::CELL_SIZE / 2, rgb};
  };
  const auto bar = [&](const char* what, std::size_t index, double x, std::uint32_t rgb) {
    return Probe{what, Layout::BAR_LEFT + static_cast<std::uint32_t>(x),
                 layout->bar_top(index) + Layout::BAR_HEIGHT / 2, rgb};
  };
  const Probe probes[] = {
      tile("the fewest cycles, top left", 0, Layout::HEAT_RGB[0]),
      tile("half way, at the end of row 0", 63, Layout::HEAT_RGB[4]),
      tile("a ninth of the way, first of row 1", 64, Layout::HEAT_RGB[1]),
      tile("just short of the most", 330, Layout::HEAT_RGB[8]),
      tile("two ninths", 777, Layout::HEAT_RGB[2]),
      tile("the last row's first tile", 1408, Layout::HEAT_RGB[8]),
      tile("the most cycles, bottom right", 1471, Layout::HEAT_RGB[8]),
      tile("a tile not profiled", 1, Layout::UNPROFILED_RGB),
      tile("another not profiled", 1000, Layout::UNPROFILED_RGB),
      bar("the longest bar near its end", 0, Layout::BAR_SPAN - 4, Layout::BAR_RGB),
      bar("a half-length bar near its end", 1, Layout::BAR_SPAN / 2 - 4, Layout::BAR_RGB),
      bar("nothing past the half-length bar", 1, Layout::BAR_SPAN - 20, Layout::BACKGROUND_RGB),
      bar("a bar of one percent", 2, 3, Layout::BAR_RGB),
      bar("nothing past it", 2, Layout::BAR_SPAN / 2, Layout::BACKGROUND_RGB),
  };
  for (const auto& probe : probes) {
    SCOPED_TRACE(probe.what);
    // The probe's pixel and its four neighbours, so that a shifted picture cannot pass.
    constexpr std::pair<int, int> AROUND[] = {{0, 0}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    for (const auto& [dx, dy] : AROUND) {
      const std::uint32_t x = probe.x + static_cast<std::uint32_t>(dx);
      const std::uint32_t y = probe.y + static_cast<std::uint32_t>(dy);
      const std::uint32_t seen = image.pixel(x, y);
      EXPECT_TRUE(quarn_io_test::close_colour(seen, probe.rgb))
          << "at (" << x << ", " << y << ") saw #" << std::hex << seen << ", expected #"
          << probe.rgb;
    }
  }
}

}  // namespace
}  // namespace quarn_io
