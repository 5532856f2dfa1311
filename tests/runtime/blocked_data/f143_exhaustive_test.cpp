// Every one of the 2^32 float patterns through `f143_from_scaled_f32`, against the exact model,
// and through the bulk quantizer on each instruction set this CPU supports, wherever a block can
// keep scale 0 (magnitudes up to 240 and the non-finite patterns). Slow in a sanitizer build, so
// ctest runs it only when asked for the "exhaustive" label.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn_testing/f143_model.hpp"
#include "src/runtime/blocked_data/block_quantize_simd.hpp"

namespace quarn_runtime::blocked_data {
namespace {

// Blocks of the common size, each led by 240 so that its scale is 0.
constexpr std::size_t BLOCK = 32;
constexpr std::size_t BATCH = BLOCK * 4096;

TEST(F143Exhaustive, EveryFloatPatternMatchesTheExactModel) {
  std::uint64_t mismatches = 0;
  const auto report = [&](float value, std::uint8_t actual, std::uint8_t expected,
                          const std::string& path) {
    if (actual != expected && ++mismatches <= 10) {
      ADD_FAILURE() << path << ", pattern 0x" << std::hex << std::bit_cast<std::uint32_t>(value)
                    << ": got 0x" << int{actual} << ", exact model 0x" << int{expected};
    }
  };

  const auto targets = detail::supported_codec_targets();
  std::vector<float> batch;
  std::vector<std::uint8_t> expected;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
  const auto flush = [&] {
    bytes.resize(batch.size());
    scales.resize(f143_block_count(batch.size(), BLOCK));
    for (const auto& target : targets) {
      const detail::ForcedCodecTarget forced(target);
      ASSERT_TRUE(quantize_f143_blocks(batch, BLOCK, bytes, scales));
      ASSERT_EQ(scales, std::vector<std::int8_t>(scales.size(), 0)) << target.name;
      for (std::size_t i = 0; i < batch.size(); ++i) {
        if (i % BLOCK != 0) report(batch[i], bytes[i], expected[i], "bulk " + target.name);
      }
    }
    batch.clear();
    expected.clear();
  };

  for (std::uint64_t pattern = 0; pattern <= 0xFFFF'FFFFU; ++pattern) {
    const float value = std::bit_cast<float>(static_cast<std::uint32_t>(pattern));
    const std::uint8_t exact = quarn_testing::f143_model_encode(value);
    report(value, f143_from_scaled_f32(value), exact, "scalar");
    if (!std::isfinite(value) || std::fabs(value) <= 240.0F) {
      if (batch.size() % BLOCK == 0) {
        batch.push_back(240.0F);
        expected.push_back(0x7F);
      }
      batch.push_back(value);
      expected.push_back(exact);
      if (batch.size() == BATCH) flush();
    }
  }
  flush();
  EXPECT_EQ(mismatches, 0U);
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
