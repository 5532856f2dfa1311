/*
 * Checks the decimal percent helpers. grew_more_than tells whether before → after grew by strictly
 * more than a Percent worth units × 10^-decimals. percent_text prints that value as its shortest
 * decimal. rounded_percent and rounded_change_percent round a ratio half away from zero from its
 * exact value, not from a double.
 */
#include "quarn/runtime/profile/percent.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace quarn_runtime {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(Percent, ThresholdsCompareOnTheirDecimalValue) {
  struct Case {
    std::uint64_t before;
    std::uint64_t after;
    Percent limit;
    bool grew_more;
  };
  // Each limit is exact. 1'000 → 1'003 grows by 3, which is exactly 0.3% of 1'000, so it does not
  // trip. Growth of 1 from 3 is 33.333…%, which is above 33.333333333 but below 33.333333334.
  const Case cases[] = {
      // Exactly at the limit is not more than it, however the limit rounds in binary.
      {1'000, 1'003, {3, 1}, false},
      {1'000, 1'004, {3, 1}, true},
      {100'000, 102'996, {2'996, 3}, false},
      {100'000, 102'997, {2'996, 3}, true},
      {3, 4, {33'333'333'333, 9}, true},
      {3, 4, {33'333'333'334, 9}, false},
      // From 0 any growth trips; no change never does.
      {0, 1, {Percent::MAX_WHOLE * 1'000'000'000, 9}, true},
      {0, 0, {0, 0}, false},
      {5, 5, {0, 0}, false},
      {5, 4, {0, 0}, false},
      {1, MAX, {Percent::MAX_WHOLE * 1'000'000'000, 9}, true},
      {MAX - 1, MAX, {0, 0}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.before << " -> " << c.after << " above " << c.limit);
    EXPECT_EQ(grew_more_than(c.before, c.after, c.limit), c.grew_more);
  }
}

TEST(Percent, TextsAreShortestDecimals) {
  EXPECT_EQ(percent_text({3, 1}), "0.3");
  EXPECT_EQ(percent_text({2'000, 3}), "2");
  EXPECT_EQ(percent_text({2'996, 3}), "2.996");
  EXPECT_EQ(percent_text({1, 9}), "0.000000001");
}

TEST(Percent, RatiosRoundHalfAwayFromZeroOnTheExactValue) {
  struct Case {
    std::uint64_t part;
    std::uint64_t whole;
    int decimals;
    const char* text;
  };
  // 1 of 32 is exactly 3.125%, which rounds to 3.13. MAX of 1 is MAX × 100, which is past 64 bits
  // and still printed in full.
  const Case cases[] = {
      {1, 32, 2, "3.13"},      // 3.125 exactly: a double prints 3.12
      {1, 20'000, 2, "0.01"},  // 0.005 exactly
      {1, 40'000, 2, "0.00"},  // 0.0025
      {1, 3, 1, "33.3"},      {2, 3, 1, "66.7"},
      {5, 5, 0, "100"},       {MAX, 1, 2, "1844674407370955161500.00"},
      {0, 7, 2, "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.part << " of " << c.whole);
    EXPECT_EQ(rounded_percent(c.part, c.whole, c.decimals), c.text);
  }
  EXPECT_EQ(rounded_change_percent(32, 33, 2), "+3.13");
  EXPECT_EQ(rounded_change_percent(32, 31, 2), "-3.13");
  // 40'000 → 40'001 is +0.0025%, which rounds to zero and carries no sign, just like an unchanged
  // count.
  EXPECT_EQ(rounded_change_percent(40'000, 40'001, 2), "0.00");
  EXPECT_EQ(rounded_change_percent(7, 7, 2), "0.00");
}

}  // namespace
}  // namespace quarn_runtime
