// Every one of the 2^32 float patterns through `f143_from_scaled_f32`, against the exact model,
// and through the bulk quantizer's table wherever a block can keep scale 0 (magnitudes up to 240
// and the non-finite patterns). Slow in a sanitizer build, so ctest runs it only when asked for
// the "exhaustive" label.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn_testing/f143_model.hpp"

namespace quarn_runtime::blocked_data {
namespace {

constexpr std::size_t BLOCK = 1024;

TEST(F143Exhaustive, EveryFloatPatternMatchesTheExactModel) {
  std::uint64_t mismatches = 0;
  const auto report = [&](std::uint32_t bits, std::uint8_t actual, std::uint8_t expected,
                          const char* path) {
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << path << ", pattern 0x" << std::hex << bits << ": got 0x" << int{actual}
                    << ", exact model 0x" << int{expected};
    }
  };

  // Blocks led by 240, whose scale is therefore 0.
  std::vector<float> block{240.0F};
  std::vector<std::uint8_t> bytes(BLOCK);
  std::vector<std::int8_t> scale(1);
  const auto flush = [&] {
    bytes.resize(block.size());
    ASSERT_TRUE(quantize_f143_blocks(block, BLOCK, bytes, scale));
    ASSERT_EQ(scale[0], 0);
    for (std::size_t i = 1; i < block.size(); ++i) {
      const auto bits = std::bit_cast<std::uint32_t>(block[i]);
      report(bits, bytes[i], quarn_testing::f143_model_encode(block[i]), "bulk");
    }
    block.resize(1);
  };

  for (std::uint64_t pattern = 0; pattern <= 0xFFFF'FFFFU; ++pattern) {
    const auto bits = static_cast<std::uint32_t>(pattern);
    const float value = std::bit_cast<float>(bits);
    report(bits, f143_from_scaled_f32(value), quarn_testing::f143_model_encode(value), "scalar");
    if (!std::isfinite(value) || std::fabs(value) <= 240.0F) {
      block.push_back(value);
      if (block.size() == BLOCK) flush();
    }
  }
  flush();
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
