/*
 * Tests parallel_for_tiles over thread counts that include 0 and more threads than indices. Each
 * index in [0, count) must be called exactly once. When several indices throw, the exception
 * rethrown must be the one from the lowest throwing index, not whichever was raised first.
 */
#include "src/common/parallel_for_tiles.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using quarn::detail::parallel_for_tiles;

// 0 and 64 cover the extremes: no requested threads, and more threads than most of the counts
// below have indices.
constexpr unsigned THREAD_COUNTS[] = {0, 1, 2, 7, 64};

TEST(ParallelForTiles, CallsEveryIndexOnceWhateverTheThreadCount) {
  for (const std::size_t count :
       {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{999}}) {
    for (const unsigned threads : THREAD_COUNTS) {
      SCOPED_TRACE(testing::Message() << count << " indices on " << threads << " threads");
      std::vector<int> calls(count, 0);
      parallel_for_tiles(count, threads, [&](std::size_t i) { ++calls[i]; });
      EXPECT_EQ(calls, std::vector<int>(count, 1));
    }
  }
}

// Many indices throw, the later ones sooner than the first; the first must win every time.
TEST(ParallelForTiles, RethrowsTheExceptionOfTheLowestThrowingIndex) {
  for (const unsigned threads : THREAD_COUNTS) {
    SCOPED_TRACE(threads);
    // Twenty rounds per thread count let thread scheduling vary between runs.
    for (int round = 0; round < 20; ++round) {
      try {
        parallel_for_tiles(2000, threads, [](std::size_t i) {
          // The throwing indices are the multiples of 97 from 700 up; the smallest is 97 × 8 =
          // 776, so "776" must surface.
          if (i >= 700 && i % 97 == 0) throw std::runtime_error(std::to_string(i));
          if (i < 700) {
            // volatile keeps this busy loop from being removed, so indices below 700 take longer
            // than the throwing ones.
            volatile std::size_t spin = 0;
            for (std::size_t k = 0; k < 200; ++k) spin = spin + k;
          }
        });
        ADD_FAILURE() << "nothing thrown";
      } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "776");
      }
    }
  }
}

}  // namespace
