// Every one of the 2^32 float patterns through `f143_from_scaled_f32`, against the exact model.
// Slow in a sanitizer build, so ctest runs it only when asked for the "exhaustive" label.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>

#include "quarn/runtime/blocked_data/f143.hpp"
#include "tests/runtime/f143_model.hpp"

namespace quarn_runtime::blocked_data {
namespace {

TEST(F143Exhaustive, EveryFloatPatternMatchesTheExactModel) {
  std::uint64_t mismatches = 0;
  for (std::uint64_t pattern = 0; pattern <= 0xFFFF'FFFFU; ++pattern) {
    const auto bits = static_cast<std::uint32_t>(pattern);
    const float value = std::bit_cast<float>(bits);
    const std::uint8_t expected = quarn_test::f143_model_encode(value);
    const std::uint8_t actual = f143_from_scaled_f32(value);
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << "pattern 0x" << std::hex << bits << ": got 0x" << int{actual}
                    << ", exact model 0x" << int{expected};
    }
  }
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
