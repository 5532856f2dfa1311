/*
 * Tests parse_tile_selection, which reads a comma-separated list of tiles and inclusive ranges
 * into sorted, disjoint half-open ranges, TileSelection::contains, and the messages that name the
 * bad item, each prefixed with "--tiles: ".
 */
#include "quarn/io/tile_selection.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quarn_io {
namespace {

using Ranges = std::vector<quarn::Range<std::uint32_t>>;

TEST(ParseTileSelection, MergesItemsIntoSortedDisjointRanges) {
  struct Case {
    const char* text;
    Ranges ranges;
  };
  // "0-7" becomes [0, 8); "4-12" overlaps [0, 8) and "13" touches the result, so "100,0-7,4-12,13"
  // merges to [0, 14) and [100, 101). Tile 65535 ends at 65536, which is why the ranges hold
  // 32-bit numbers.
  const Case cases[] = {
      {"0-7,100", {{0, 8}, {100, 101}}},   {"5", {{5, 6}}},
      {" 3 - 3 ,  9 ", {{3, 4}, {9, 10}}}, {"100,0-7,4-12,13", {{0, 14}, {100, 101}}},
      {"65535,0-65535", {{0, 65536}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto selection = parse_tile_selection(c.text);
    ASSERT_TRUE(selection) << selection.error();
    EXPECT_EQ(selection->ranges, c.ranges);
  }
}

TEST(ParseTileSelection, ContainsExactlyTheListedTiles) {
  const auto selection = parse_tile_selection("0-7,100,65535");
  ASSERT_TRUE(selection);
  for (const int tile : {0, 7, 100, 65535})
    EXPECT_TRUE(selection->contains(static_cast<std::uint16_t>(tile))) << tile;
  for (const int tile : {8, 99, 101, 65534})
    EXPECT_FALSE(selection->contains(static_cast<std::uint16_t>(tile))) << tile;
  // A default selection holds no tile.
  EXPECT_FALSE(TileSelection{}.contains(0));
}

TEST(ParseTileSelection, BadTextNamesTheItem) {
  struct Case {
    const char* text;
    const char* message;
  };
  // Spaces around numbers and dashes are accepted, but an empty item, a sign, a hex prefix or a
  // second dash is refused; a number too large is quoted with all its digits, even one past 64
  // bits.
  const Case cases[] = {
      {"", "--tiles: tile selection is empty"},
      {"  ", "--tiles: tile selection is empty"},
      {"0-7,,9", "--tiles: \"\" is not a tile or a range of tiles"},
      {"0-7,", "--tiles: \"\" is not a tile or a range of tiles"},
      {"tile3", "--tiles: \"tile3\" is not a tile or a range of tiles"},
      {"-3", "--tiles: \"-3\" is not a tile or a range of tiles"},
      {"3-", "--tiles: \"3-\" is not a tile or a range of tiles"},
      {"1-2-3", "--tiles: \"1-2-3\" is not a tile or a range of tiles"},
      {"+4", "--tiles: \"+4\" is not a tile or a range of tiles"},
      {"0x10", "--tiles: \"0x10\" is not a tile or a range of tiles"},
      {"65536", "--tiles: tile 65536 does not fit an unsigned 16-bit tile number"},
      {"0-99999999999999999999999",
       "--tiles: tile 99999999999999999999999 does not fit an "
       "unsigned 16-bit tile number"},
      {"7-3", "--tiles: tile range \"7-3\" ends before it starts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto selection = parse_tile_selection(c.text);
    ASSERT_FALSE(selection);
    EXPECT_EQ(selection.error().message(), c.message);
  }
}

}  // namespace
}  // namespace quarn_io
