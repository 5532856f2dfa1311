/*
 * Checks the profile summary layout and page writer. Heat colours fall in nine equal steps between
 * the layout's low and high cycle counts. A written page is one self-contained HTML document with
 * a square and a tooltip for each of the device's 1472 tiles, escaped region names and a note for
 * regions beyond the option's count. A tile index outside the device is refused with an error that
 * names the output.
 */
#include "quarn/io/profile_summary_picture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <sstream>
#include <string>

namespace quarn_io {
namespace {

using Layout = ProfileSummaryLayout;
using quarn_runtime::ProfileSummary;

// Resumes one character after each match, so overlapping matches are counted too.
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(ProfileSummaryPicture, ColourStepsSplitTheRangeIntoNinths) {
  constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    std::uint64_t low, high, total;
    std::size_t step;
  };
  // From 0 to 900 each step spans 100 cycles: 99 is step 0, 100 is step 1, and 899 and 900 are
  // step 8. Totals outside the range go to the first or last step, and a range of one value puts
  // that value in the last step. The full uint64 range still places MAX / 2 in the middle step, 4.
  const Case cases[] = {
      {0, 900, 0, 0},   {0, 900, 99, 0},   {0, 900, 100, 1},     {0, 900, 899, 8},
      {0, 900, 900, 8}, {50, 950, 500, 4}, {50, 950, 10, 0},     {50, 950, 2000, 8},
      {7, 7, 7, 8},     {0, MAX, MAX, 8},  {0, MAX, MAX / 2, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.low << ".." << c.high << ": " << c.total);
    const Layout layout{.low_cycles = c.low, .high_cycles = c.high};
    EXPECT_EQ(layout.heat_rgb(c.total), Layout::HEAT_RGB[c.step]);
  }
}

// A self-contained page: every tile of the device has a square with its tooltip, region names
// are escaped, and bars past the option's count are counted in a note.
TEST(ProfileSummaryPicture, PageHoldsEveryTileAndTheRegionsWithoutFetchingAnything) {
  ProfileSummary summary{
      .samples = 3, .longest_tile = 63, .longest_tile_cycles = 450, .median_tile_cycles = 450};
  summary.tiles = {{.physical_tile = 63,
                    .samples = 3,
                    .compute_cycles = 400,
                    .synchronization_cycles = 50,
                    .total_cycles = 450}};
  summary.regions = {{.name = "a<b>&c", .cycles = 400, .longest_tile_cycles = 400, .tiles = 1},
                     {.name = "", .cycles = 50},
                     {.name = "left out", .cycles = 1}};
  std::ostringstream out;
  // regions = 2 keeps the first two regions, so 'left out' appears only in the count of the rest.
  ASSERT_TRUE(write_profile_summary_html(out, summary, {.title = "t", .regions = 2}));
  const std::string page = out.str();
  EXPECT_EQ(page.rfind("<!DOCTYPE html>", 0), 0U);
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(occurrences(page, "http"), 1U);  // the SVG namespace
  // Tiles, two bars and the legend's ten swatches.
  EXPECT_EQ(occurrences(page, "<rect x=\""), 1472U + 2 + 10);
  // Only tile 63 is profiled, which leaves 1471 of the 1472 tiles.
  EXPECT_EQ(occurrences(page, "not profiled</title>"), 1471U);
  EXPECT_NE(page.find("<title>physical tile 63: 450 cycles, 100.0% of the median tile"),
            std::string::npos);
  EXPECT_NE(page.find(">a&lt;b&gt;&amp;c</text>"), std::string::npos);
  EXPECT_NE(page.find("(no region)"), std::string::npos);
  EXPECT_EQ(page.find("left out"), std::string::npos);
  EXPECT_NE(page.find("and 1 more regions"), std::string::npos);
}

TEST(ProfileSummaryPicture, RefusesATileOutsideTheDevice) {
  // Tiles are numbered from 0, so 1472 is one past the device's last tile.
  const ProfileSummary summary{.tiles = {{.physical_tile = 1472}}};
  std::ostringstream out;
  const auto written = write_profile_summary_html(out, summary, {.output_name = "summary.html"});
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().message(),
            "summary.html: physical tile 1472 is not a tile of the 1472-tile device");
}

}  // namespace
}  // namespace quarn_io
