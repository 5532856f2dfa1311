/*
 * Checks the SVG and HTML memory-map writers by searching their text. The tests cover: panels
 * chosen by a tile selection and ordered by logical tile; the peak line; escaped per-region
 * tooltips; merging of regions smaller than a pixel; the HTML page embedding the same SVG with a
 * peak table and no outside references; and the error messages for bad input. All profiles share
 * one memory window from profile_of, and svg_of and tooltips turn writer output into strings the
 * tests can match.
 */
#include "quarn/io/memory_map_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace quarn_io {
namespace {

using quarn_package::memory_profile::MemoryProfile;
using quarn_package::memory_profile::MemoryRegion;
using quarn_package::memory_profile::TileMemory;

// 0x4C000 + 0x9C000 = 0xE8000, so every region in these tests must fall within [0x4C000, 0xE8000).
MemoryProfile profile_of(std::vector<TileMemory> tiles) {
  return {.memory_base = 0x4C000, .memory_size = 0x9C000, .tiles = std::move(tiles)};
}

// A write failure is recorded with its message, but the partial text is still returned so the test
// continues.
std::string svg_of(const MemoryProfile& profile, const MemoryMapOptions& options = {}) {
  std::ostringstream out;
  const auto written = write_memory_map_svg(out, profile, options);
  EXPECT_TRUE(written) << written.error();
  return out.str();
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t found = 0;
  // Each search restarts one character after the last match, so overlapping occurrences are
  // counted too.
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++found;
  return found;
}

// The text of every region's tooltip, in file order.
std::vector<std::string> tooltips(const std::string& svg) {
  // Matches only rects of the four listed classes immediately followed by a title, so free-memory
  // and other shapes are skipped. The object is static so the pattern compiles once.
  static const std::regex REGION(
      R"re(<rect class="(home|home_alias|exchange_staging|other)"[^>]*><title>([^<]*)</title>)re");
  std::vector<std::string> found;
  for (auto it = std::sregex_iterator(svg.begin(), svg.end(), REGION); it != std::sregex_iterator();
       ++it) {
    // Group 2 is the title text as written, with escapes still in place.
    found.push_back((*it)[2]);
  }
  return found;
}

TEST(MemoryMapSvg, PanelsInLogicalOrderWithATooltipPerRegion) {
  const auto profile = profile_of({
      {.logical_tile = 2,
       .physical_tile = 4,
       .regions = {{.address = 0x90000,
                    .size = 0x10000,
                    .category = "home",
                    .name = "weights <q&k> \"v\"",
                    .tensor = 7,
                    .live_from = 2,
                    .live_until = 6},
                   {.address = 0x60000,
                    .size = 0x8000,
                    .category = "exchange_staging",
                    .name = "staging",
                    .live_from = 1,
                    .live_until = std::numeric_limits<std::uint64_t>::max()}}},
      {.logical_tile = 0, .physical_tile = 0, .regions = {}},
      {.logical_tile = 1, .physical_tile = 2, .regions = {}},
  });
  // Selecting tiles 0 and 2 must drop tile 1's panel.
  const std::string svg =
      svg_of(profile, {.title = "net", .tiles = parse_tile_selection("0,2").value()});

  EXPECT_EQ(svg.rfind("<?xml", 0), 0U);
  const auto tile0 = svg.find("tile 0 · physical 0");
  const auto tile2 = svg.find("tile 2 · physical 4");
  ASSERT_NE(tile0, std::string::npos);
  ASSERT_NE(tile2, std::string::npos);
  // Tile 2 comes first in the input but must be drawn after tile 0, because panels follow logical
  // tile order.
  EXPECT_LT(tile0, tile2);
  EXPECT_EQ(svg.find("tile 1 ·"), std::string::npos);
  // At phase 2 the home (phases 2 to 6) and the staging buffer (from phase 1 on) are both live:
  // 0x10000 + 0x8000 = 0x18000 = 98,304 bytes.
  EXPECT_NE(svg.find("peak 98,304 bytes (0x18000) at phase 2"), std::string::npos);

  // The name's markup characters are escaped. A live_until of the 64-bit maximum reads as living
  // to the end rather than as a number.
  EXPECT_EQ(tooltips(svg),
            (std::vector<std::string>{
                "weights &lt;q&amp;k&gt; &quot;v&quot;\nhome · tensor 7\n[0x90000, 0xa0000) · "
                "65,536 bytes\nlive in phases [2, 6)",
                "staging\nexchange_staging\n[0x60000, 0x68000) · 32,768 bytes\nlive from phase 1 "
                "to the end"}));
}

TEST(MemoryMapSvg, MergesRegionsSmallerThanAPixel) {
  // 3,000 regions of 32 bytes in one pixel-wide lifetime: about 38 pixel rows of them.
  TileMemory tile{.logical_tile = 0};
  for (std::uint32_t i = 0; i < 3000; ++i) {
    tile.regions.push_back({.address = 0x90000 + 32 * i,
                            .size = 32,
                            .category = "home",
                            .name = "slice " + std::to_string(i),
                            .live_from = 4,
                            .live_until = 5});
  }
  // And one that stands alone, drawn one pixel large.
  tile.regions.push_back({.address = 0xE0000,
                          .size = 16,
                          .category = "home_alias",
                          .name = "lonely",
                          .live_from = 0,
                          .live_until = 1});
  // A 4-byte region at the memory base living for 100 phases; it is the second region drawn one
  // pixel large.
  tile.regions.push_back({.address = 0x4C000,
                          .size = 4,
                          .category = "home",
                          .name = "far",
                          .live_from = 0,
                          .live_until = 100});
  const std::string svg = svg_of(profile_of({tile}));

  const auto tips = tooltips(svg);
  // 3,002 regions giving fewer than 60 tooltips shows the slivers were merged.
  EXPECT_LT(tips.size(), 60U);
  std::size_t merged = 0;
  const std::regex MERGED(R"((\d+) regions smaller than a pixel, merged)");
  for (const auto& tip : tips) {
    std::smatch match;
    // The counts across all merged tooltips must add up to 3000, so each sliver is counted exactly
    // once.
    if (std::regex_search(tip, match, MERGED)) merged += std::stoul(match[1]);
  }
  EXPECT_EQ(merged, 3000U);
  // The two one-pixel regions are "lonely" and "far".
  EXPECT_EQ(count(svg, "(smaller than a pixel, drawn one pixel large)"), 2U);
  // 0xE0000 + 16 = 0xE0010.
  EXPECT_NE(svg.find("lonely\nhome_alias\n[0xe0000, 0xe0010) · 16 bytes"), std::string::npos);
}

TEST(MemoryMapHtml, HoldsTheSvgAndAPeakRowPerTileAndNothingFromElsewhere) {
  const auto profile = profile_of({
      {.logical_tile = 1,
       .physical_tile = 2,
       .regions = {{.address = 0x90000,
                    .size = 0x100,
                    .category = "home",
                    .name = "a",
                    .live_from = 0,
                    .live_until = 3},
                   {.address = 0x91000,
                    .size = 0x40,
                    .category = "exchange_staging",
                    .name = "b",
                    .live_from = 2,
                    .live_until = 3}}},
      {.logical_tile = 0, .physical_tile = 0, .regions = {}},
  });
  std::ostringstream out;
  ASSERT_TRUE(write_memory_map_html(out, profile, {.title = "<net>"}));
  const std::string html = out.str();
  const std::string svg = svg_of(profile, {.title = "<net>"});

  EXPECT_EQ(html.rfind("<!DOCTYPE html>", 0), 0U);
  // The SVG's text from its svg element onward, without the XML prolog, must appear verbatim in
  // the page.
  EXPECT_NE(html.find(svg.substr(svg.find("<svg"))), std::string::npos);
  EXPECT_NE(html.find("<title>&lt;net&gt;</title>"), std::string::npos);
  // The table has one column per category present in the profile.
  EXPECT_NE(html.find("<th>at phase</th><th>exchange_staging</th><th>home</th></tr>"),
            std::string::npos);
  // An empty tile gets a row of zeros with "-" for the peak phase.
  EXPECT_NE(html.find("<tr><td>0</td><td>0</td><td>0</td><td>-</td><td>0</td><td>0</td></tr>"),
            std::string::npos);
  // At phase 2 both regions are live: 256 bytes of home plus 64 of staging gives a peak of 320 on
  // logical tile 1, physical tile 2.
  EXPECT_NE(html.find("<tr><td>1</td><td>2</td><td>320</td><td>2</td><td>64</td><td>256</td></tr>"),
            std::string::npos);
  // The page must load nothing from outside itself.
  for (const char* outside : {"<script", "<link", "src=", "url(", "@import", "https:"}) {
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(count(html, "http:"), 1U);  // the SVG namespace, which is a name, not a fetch
}

TEST(MemoryMap, FailsOnAnEmptyProfileNoColumnsOrABrokenStream) {
  std::ostringstream out;
  MemoryProfile empty = profile_of({});
  empty.memory_size = 0;
  // Each error message is prefixed by output_name.
  const auto no_bytes = write_memory_map_svg(out, empty, {.output_name = "map.svg"});
  ASSERT_FALSE(no_bytes);
  EXPECT_EQ(no_bytes.error().message(), "map.svg: the memory profile covers no bytes");

  const auto no_columns =
      write_memory_map_html(out, profile_of({}), {.columns = 0, .output_name = "map.html"});
  ASSERT_FALSE(no_columns);
  EXPECT_EQ(no_columns.error().message(), "map.html: a memory map needs at least one column");

  std::ostringstream broken;
  // Setting badbit makes every write fail, which the writer must report as an error.
  broken.setstate(std::ios::badbit);
  const auto not_written = write_memory_map_svg(broken, profile_of({}), {.output_name = "map.svg"});
  ASSERT_FALSE(not_written);
  EXPECT_EQ(not_written.error().message(), "map.svg: cannot write the output");
}

}  // namespace
}  // namespace quarn_io
