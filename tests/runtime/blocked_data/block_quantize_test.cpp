#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "quarn/runtime/blocked_data/block_quantize.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn_testing/f143_model.hpp"
#include "reference/block_quantize_reference.hpp"
#include "src/runtime/blocked_data/block_quantize_simd.hpp"

namespace quarn_runtime::blocked_data {
namespace {

// Random floats over many binades, with the special values sprinkled in.
std::vector<float> sample_values(std::size_t count) {
  std::mt19937 random(0x143);
  std::uniform_int_distribution<int> exponent(-60, 60);
  std::uniform_real_distribution<float> mantissa(-2.0F, 2.0F);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  const float specials[] = {0.0F,
                            -0.0F,
                            std::numeric_limits<float>::quiet_NaN(),
                            std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(),
                            std::numeric_limits<float>::max(),
                            std::numeric_limits<float>::denorm_min(),
                            0x1.e00002p-25F};
  std::vector<float> values(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 17 == 0) {
      values[i] = specials[(i / 17) % std::size(specials)];
    } else if (i % 5 == 0) {
      values[i] = std::bit_cast<float>(any_bits(random));
    } else {
      values[i] = std::ldexp(mantissa(random), exponent(random));
    }
  }
  return values;
}

std::vector<std::uint32_t> bit_patterns(const std::vector<float>& values) {
  std::vector<std::uint32_t> patterns;
  for (const float value : values) patterns.push_back(std::bit_cast<std::uint32_t>(value));
  return patterns;
}

// Runs `check` once on each instruction set the bulk loops can use on this CPU.
template <class Check>
void on_every_target(const Check& check) {
  for (const auto& target : detail::supported_codec_targets()) {
    SCOPED_TRACE(target.name);
    const detail::ForcedCodecTarget forced(target);
    check();
  }
}

void expect_like_the_reference(const std::vector<float>& values, std::size_t block_size) {
  SCOPED_TRACE(testing::Message() << "block size " << block_size);
  const auto expected = quarn_reference::quantize_f143_blocks(values, block_size);
  std::vector<std::uint8_t> bytes(values.size());
  std::vector<std::int8_t> scales(f143_block_count(values.size(), block_size));
  ASSERT_TRUE(quantize_f143_blocks(values, block_size, bytes, scales));
  EXPECT_EQ(bytes, expected.bytes);
  EXPECT_EQ(scales, expected.scales);

  std::vector<float> decoded(values.size());
  ASSERT_TRUE(dequantize_f143_blocks(bytes, scales, block_size, decoded));
  EXPECT_EQ(bit_patterns(decoded),
            bit_patterns(quarn_reference::dequantize_f143_blocks(bytes, scales, block_size)));
}

TEST(BlockQuantize, MatchesTheScalarFunctionsBlockByBlock) {
  const std::vector<float> values = sample_values(1000);
  on_every_target([&] {
    for (const std::size_t block_size : {1U, 3U, 32U, 64U, 999U, 1000U, 4096U}) {
      expect_like_the_reference(values, block_size);
    }
  });
}

// Two blocks of 32 per maximum, led by it, for maxima of every float exponent around the
// mantissa 1.875 where the scale steps up: one with smaller and subnormal values, and a copy with
// non-finite values too, which must not change the scale.
TEST(BlockQuantize, ChoosesTheScalarScaleForEveryMaximum) {
  std::vector<float> values;
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (const std::uint32_t mantissa :
         {0x00'0000U, 0x00'0001U, 0x70'0000U, 0x70'0001U, 0x7F'FFFFU}) {
      const float maximum = std::bit_cast<float>((exponent << 23) | mantissa);
      if (maximum == 0.0F) continue;
      std::vector<float> block;
      for (std::size_t i = 0; i < 31; ++i) {
        const float share = static_cast<float>(i % 8) / 8.0F;
        block.push_back(i == 0 ? maximum : (i % 2 == 0 ? -maximum : maximum) * share);
      }
      block.push_back(std::numeric_limits<float>::denorm_min());
      values.insert(values.end(), block.begin(), block.end());
      block[3] = std::numeric_limits<float>::infinity();
      block[4] = -std::numeric_limits<float>::quiet_NaN();
      values.insert(values.end(), block.begin(), block.end());
    }
  }
  values.insert(values.end(), 32, -0.0F);
  for (std::size_t i = 0; i < 32; ++i) {
    values.push_back(i % 2 == 0 ? std::numeric_limits<float>::quiet_NaN()
                                : -std::numeric_limits<float>::infinity());
  }
  on_every_target([&] { expect_like_the_reference(values, 32); });
}

// Under every scale the short encoding serves (all but the upper clamp), blocks led by the
// maximum that picks that scale, then every grid point of the format, every midpoint between
// neighbours and the floats either side of each midpoint, with both signs: the bulk path folds
// the scale into its rounding constants, and must round each of these as the scalar codec does.
TEST(BlockQuantize, RoundsEveryMidpointUnderEveryScale) {
  std::vector<float> points;
  for (std::uint8_t code = 0; code < 0x7F; ++code) {
    const float low = f143_to_f32(code, 0);
    const float midpoint = (low + f143_to_f32(static_cast<std::uint8_t>(code + 1), 0)) / 2.0F;
    points.insert(points.end(),
                  {low, std::nextafter(midpoint, 0.0F), midpoint, std::nextafter(midpoint, 1.0F)});
  }
  points.push_back(std::numeric_limits<float>::denorm_min());
  for (const std::size_t block_size : {16U, 32U, 64U}) {
    std::vector<float> values;
    for (int scale = F143_MIN_SCALE; scale < F143_MAX_SCALE; ++scale) {
      for (std::size_t i = 0; i < points.size(); ++i) {
        if (values.size() % block_size == 0) values.push_back(std::ldexp(240.0F, scale));
        const float point = std::ldexp(points[i], scale);
        values.push_back(i % 2 == 0 ? point : -point);
      }
      values.resize(values.size() + (block_size - values.size() % block_size) % block_size, 0.0F);
    }
    on_every_target([&] { expect_like_the_reference(values, block_size); });
  }
}

// Every byte under every scale, the extremes included, where the product leaves the normal range.
TEST(BlockQuantize, DequantizesEveryByteUnderEveryScale) {
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
  for (int scale = -128; scale <= 127; ++scale) {
    scales.push_back(static_cast<std::int8_t>(scale));
    for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  const auto expected = quarn_reference::dequantize_f143_blocks(bytes, scales, 256);
  on_every_target([&] {
    std::vector<float> decoded(bytes.size());
    ASSERT_TRUE(dequantize_f143_blocks(bytes, scales, 256, decoded));
    EXPECT_EQ(bit_patterns(decoded), bit_patterns(expected));
  });
}

// Byte outputs of 8 MiB and more take streaming stores where a vector's bytes are 16; blocks with
// non-finite values among them still take the scalar path.
TEST(BlockQuantize, QuantizesLargeOutputsLikeTheScalarCodec) {
  std::vector<float> values = sample_values((std::size_t{8} << 20) + 96);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!std::isfinite(values[i]) && i / 32 % 64 != 0) values[i] = 1.5F;
  }
  on_every_target([&] { expect_like_the_reference(values, 32); });
}

// Outputs of 8 MiB and more take the streaming stores, which write whole vectors at aligned
// addresses: with the output one float past an alignment and blocks that are not a whole number
// of vectors, vectors straddle blocks, and the values before the first aligned address and after
// the last whole vector take the scalar path.
TEST(BlockQuantize, DequantizesLargeOutputsAtAnyAlignment) {
  constexpr std::size_t COUNT = (std::size_t{8} << 20) / sizeof(float) + 45;
  std::mt19937 random(0x5EED);
  std::uniform_int_distribution<int> any_byte(0, 255);
  std::vector<std::uint8_t> bytes(COUNT);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(any_byte(random));
  std::vector<float> storage(COUNT + 16);
  for (const std::size_t block_size : {16U, 32U, 33U, 1000U}) {
    SCOPED_TRACE(testing::Message() << "block size " << block_size);
    std::vector<std::int8_t> scales(f143_block_count(COUNT, block_size));
    for (auto& scale : scales) scale = static_cast<std::int8_t>(any_byte(random) - 128);
    const auto expected = quarn_reference::dequantize_f143_blocks(bytes, scales, block_size);
    on_every_target([&] {
      for (const std::size_t skip : {0U, 1U}) {
        const std::span decoded(storage.data() + skip, COUNT);
        ASSERT_TRUE(dequantize_f143_blocks(bytes, scales, block_size, decoded));
        EXPECT_EQ(bit_patterns({decoded.begin(), decoded.end()}), bit_patterns(expected));
      }
    });
  }
}

// Blocks led by 240 keep scale 0, so each byte is the plain encoding of its value: the bulk path's
// arithmetic must agree with the scalar encoder on every swept pattern that leaves the scale alone.
TEST(BlockQuantize, MatchesTheScalarEncoderOverADenseSweep) {
  constexpr std::size_t BLOCK = 32;
  std::vector<float> values;
  for (const std::uint32_t bits : quarn_testing::f143_sweep_patterns(4099)) {
    const float value = std::bit_cast<float>(bits);
    if (std::isfinite(value) && std::fabs(value) > 240.0F) continue;
    if (values.size() % BLOCK == 0) values.push_back(240.0F);
    values.push_back(value);
  }
  on_every_target([&] {
    std::vector<std::uint8_t> bytes(values.size());
    std::vector<std::int8_t> scales(f143_block_count(values.size(), BLOCK));
    ASSERT_TRUE(quantize_f143_blocks(values, BLOCK, bytes, scales));
    ASSERT_EQ(scales, std::vector<std::int8_t>(scales.size(), 0));
    for (std::size_t i = 0; i < values.size(); ++i) {
      ASSERT_EQ(bytes[i], f143_from_scaled_f32(values[i])) << std::hexfloat << values[i];
    }
  });
}

TEST(BlockQuantize, EmptyInputHasNoBlocks) {
  EXPECT_TRUE(quantize_f143_blocks({}, 32, {}, {}));
  EXPECT_TRUE(dequantize_f143_blocks({}, {}, 32, {}));
}

TEST(BlockQuantize, RejectsMismatchedBuffersWithoutWriting) {
  const std::vector<float> values(10, 1.0F);
  struct Case {
    const char* name;
    std::size_t block_size;
    std::size_t byte_count;
    std::size_t scale_count;
    std::size_t value_count;  // of the dequantized output
    std::string quantize_message;
    std::string dequantize_message;
  };
  const Case cases[] = {
      {"zero block size", 0, 10, 3, 10, "F143 block size must be non-zero",
       "F143 block size must be non-zero"},
      {"one scale short", 4, 10, 2, 10, "F143 scale buffer holds 2 entries for 3 blocks",
       "F143 scale buffer holds 2 entries for 3 blocks"},
      {"one scale too many", 4, 10, 4, 10, "F143 scale buffer holds 4 entries for 3 blocks",
       "F143 scale buffer holds 4 entries for 3 blocks"},
      {"byte buffer too short", 4, 9, 3, 10, "F143 byte buffer holds 9 entries for 10 values",
       "F143 value buffer holds 10 entries for 9 bytes"},
      {"output buffer too long", 4, 10, 3, 11, "",
       "F143 value buffer holds 11 entries for 10 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes(c.byte_count, 0xAA);
    std::vector<std::int8_t> scales(c.scale_count, 99);
    if (!c.quantize_message.empty()) {
      const auto quantized = quantize_f143_blocks(values, c.block_size, bytes, scales);
      ASSERT_FALSE(quantized);
      EXPECT_EQ(quantized.error().message(), c.quantize_message);
      EXPECT_EQ(bytes, std::vector<std::uint8_t>(c.byte_count, 0xAA));
      EXPECT_EQ(scales, std::vector<std::int8_t>(c.scale_count, 99));
    }
    std::vector<float> decoded(c.value_count, -1.0F);
    const auto dequantized = dequantize_f143_blocks(bytes, scales, c.block_size, decoded);
    ASSERT_FALSE(dequantized);
    EXPECT_EQ(dequantized.error().message(), c.dequantize_message);
    EXPECT_EQ(decoded, std::vector<float>(c.value_count, -1.0F));
  }
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
