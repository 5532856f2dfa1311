// Renders a memory map in headless Chromium and reads the screenshot's pixels: each region's
// category colour must be where the layout puts the region, and free memory must stay blank. The
// pictures are kept in the build tree (io-browser/) to be looked at.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <utility>
#include <variant>

#include "quarn/io/memory_map_picture.hpp"
#include "tests/io/browser.hpp"
#include "tests/io/png_image.hpp"

namespace quarn_io {
namespace {

namespace fs = std::filesystem;
using quarn_io_test::chromium_installed;
using quarn_io_test::close_colour;
using quarn_io_test::PngImage;
using quarn_io_test::screenshot;
using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;
using Layout = MemoryMapLayout;

// Four tiles: homes with an alias inside one, a staging buffer, a resident region, a tile holding
// nothing, a tile of 3,000 slivers, and a region of a category the map does not know.
MemoryProfile generated_profile() {
  MemoryProfile profile{.memory_base = 0x4C000, .memory_size = 0x9C000};
  profile.tiles.push_back({.logical_tile = 0,
                           .physical_tile = 0,
                           .regions = {{.address = 0x60000,
                                        .size = 0x8000,
                                        .category = "home",
                                        .name = "resident",
                                        .tensor = 1,
                                        .live_from = 0,
                                        .live_until = std::numeric_limits<std::uint64_t>::max()},
                                       {.address = 0x90000,
                                        .size = 0x18000,
                                        .category = "home",
                                        .name = "weights",
                                        .tensor = 2,
                                        .live_from = 2,
                                        .live_until = 7},
                                       {.address = 0x90000,
                                        .size = 0x8000,
                                        .category = "home_alias",
                                        .name = "weights view",
                                        .tensor = 3,
                                        .live_from = 3,
                                        .live_until = 6},
                                       {.address = 0xC0000,
                                        .size = 0x10000,
                                        .category = "exchange_staging",
                                        .name = "incoming",
                                        .tensor = 4,
                                        .live_from = 0,
                                        .live_until = 2}}});
  // A staircase of slivers: each phase holds 375 of them, about seven pixel rows.
  TileMemory slivers{.logical_tile = 1, .physical_tile = 2};
  for (std::uint32_t i = 0; i < 3000; ++i) {
    slivers.regions.push_back({.address = 0x98000 + 48 * i,
                               .size = 40,
                               .category = "home",
                               .name = "slice " + std::to_string(i),
                               .live_from = i / 375,
                               .live_until = i / 375 + 1});
  }
  profile.tiles.push_back(std::move(slivers));
  profile.tiles.push_back({.logical_tile = 2, .physical_tile = 4});
  profile.tiles.push_back({.logical_tile = 3,
                           .physical_tile = 6,
                           .regions = {{.address = 0xA0000,
                                        .size = 0x20000,
                                        .category = "scratch",
                                        .name = "scratch",
                                        .live_from = 1,
                                        .live_until = 8}}});
  return profile;
}

struct Probe {
  const char* what;
  std::size_t panel;
  std::uint64_t phase_from, phase_until;  // the probe is at the middle of these
  std::uint64_t address, end;
  std::uint32_t rgb;
};

// Middles of regions drawn alone, away from the peak markers (tile 0 peaks at phase 2, tile 3 at
// phase 1), and free places.
constexpr Probe PROBES[] = {
    {"home", 0, 6, 7, 0x98000, 0xA8000, Layout::HOME_RGB},
    {"alias over its home", 0, 3, 6, 0x90000, 0x98000, Layout::HOME_ALIAS_RGB},
    {"staging", 0, 0, 2, 0xC0000, 0xD0000, Layout::EXCHANGE_STAGING_RGB},
    {"resident home at the right edge", 0, 7, 8, 0x60000, 0x68000, Layout::HOME_RGB},
    {"other category", 3, 4, 8, 0xA0000, 0xC0000, Layout::OTHER_RGB},
    {"free memory above the homes", 0, 4, 7, 0xD8000, 0xE4000, Layout::FREE_RGB},
    {"free memory of an empty tile", 2, 0, 8, 0xA0000, 0xE0000, Layout::FREE_RGB},
    {"slivers merged into a step", 1, 3, 4, 0x98000 + 3 * 18000, 0x98000 + 4 * 18000,
     Layout::HOME_RGB},
    {"free memory beside the steps", 1, 6, 8, 0x98000, 0x98000 + 2 * 18000, Layout::FREE_RGB},
};

void check_pixels(const fs::path& png, const Layout& layout) {
  const auto read = quarn_io_test::read_png(png);
  ASSERT_TRUE(std::holds_alternative<PngImage>(read)) << std::get<std::string>(read);
  const auto& image = std::get<PngImage>(read);
  ASSERT_GE(image.width, layout.width());
  ASSERT_GE(image.height, layout.height());
  for (const auto& probe : PROBES) {
    SCOPED_TRACE(probe.what);
    const double x =
        (layout.x(probe.panel, probe.phase_from) + layout.x(probe.panel, probe.phase_until)) / 2;
    const double y = (layout.y(probe.panel, probe.address) + layout.y(probe.panel, probe.end)) / 2;
    const auto px = static_cast<std::uint32_t>(x);
    const auto py = static_cast<std::uint32_t>(y);
    // The probe's pixel and its four neighbours, so that a shifted picture cannot pass.
    constexpr std::pair<int, int> AROUND[] = {{0, 0}, {-2, 0}, {2, 0}, {0, -2}, {0, 2}};
    for (const auto& [dx, dy] : AROUND) {
      const std::uint32_t at_x = px + static_cast<std::uint32_t>(dx);
      const std::uint32_t at_y = py + static_cast<std::uint32_t>(dy);
      const std::uint32_t seen = image.pixel(at_x, at_y);
      EXPECT_TRUE(close_colour(seen, probe.rgb)) << "at (" << at_x << ", " << at_y << ") saw #"
                                                 << std::hex << seen << ", expected #" << probe.rgb;
    }
  }
  // The page's own background far from every panel.
  EXPECT_TRUE(close_colour(image.pixel(layout.width() - 2, 2), Layout::FREE_RGB));
}

class MemoryMapInBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!chromium_installed()) {
      GTEST_SKIP() << "chromium is not installed (scripts/install-deps.sh installs it); the "
                      "memory map was not rendered";
    }
    fs::create_directories(directory_);
  }

  const fs::path directory_ = fs::path(QUARN_IO_TEST_OUTPUT);
  const MemoryProfile profile_ = generated_profile();
  const MemoryMapOptions options_{.title = "generated memory profile", .columns = 2};
};

TEST_F(MemoryMapInBrowser, SvgShowsEachRegionWhereTheLayoutPutsIt) {
  const auto layout = memory_map_layout(profile_, options_);
  ASSERT_TRUE(layout);
  ASSERT_EQ(layout->phase_end, 8U);
  const fs::path svg = directory_ / "memory_map.svg";
  {
    std::ofstream out(svg);
    ASSERT_TRUE(write_memory_map_svg(out, profile_, options_));
  }
  const fs::path png = directory_ / "memory_map_svg.png";
  ASSERT_TRUE(screenshot(svg, png, layout->width(), layout->height()))
      << "see " << png.string() << ".log";
  check_pixels(png, *layout);
}

TEST_F(MemoryMapInBrowser, HtmlPageShowsTheSameMapAtItsTopLeft) {
  const auto layout = memory_map_layout(profile_, options_);
  ASSERT_TRUE(layout);
  const fs::path html = directory_ / "memory_map.html";
  {
    std::ofstream out(html);
    ASSERT_TRUE(write_memory_map_html(out, profile_, options_));
  }
  const fs::path png = directory_ / "memory_map_html.png";
  // Wide enough for the peak table beside the map.
  ASSERT_TRUE(screenshot(html, png, layout->width() + 640, layout->height()))
      << "see " << png.string() << ".log";
  check_pixels(png, *layout);
}

}  // namespace
}  // namespace quarn_io
