/*
 * Checks group_by_tile against a serial reference. Random tile numbers from 0 to 44 are given to
 * 0, 3 or 5000 items. For every thread count, groups.of must return, for each tile below 40,
 * exactly the matching item indices in ascending order.
 */
#include "src/common/group_by_tile.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <vector>

namespace {

// Against plain per-tile lists; tiles 40 and up are outside and left out.
TEST(GroupByTile, KeepsEachTilesItemsInOrderWhateverTheThreadCount) {
  std::mt19937 random(1);
  for (const std::size_t count : {std::size_t{0}, std::size_t{3}, std::size_t{5000}}) {
    std::vector<std::size_t> tiles(count);
    for (auto& tile : tiles) tile = random() % 45;
    std::vector<std::vector<std::size_t>> expected(40);
    for (std::size_t i = 0; i < count; ++i) {
      // Pushing in increasing i makes each expected list ascending, which is the order groups.of
      // must reproduce.
      if (tiles[i] < 40) expected[tiles[i]].push_back(i);
    }
    for (const unsigned threads : {1U, 2U, 7U}) {
      SCOPED_TRACE(testing::Message() << count << " items on " << threads << " threads");
      const auto groups =
          quarn::detail::group_by_tile(count, 40, threads, [&](std::size_t i) { return tiles[i]; });
      for (std::size_t tile = 0; tile < 40; ++tile) {
        const auto items = groups.of(tile);
        EXPECT_EQ(std::vector(items.begin(), items.end()), expected[tile]) << "tile " << tile;
      }
    }
  }
}

}  // namespace
