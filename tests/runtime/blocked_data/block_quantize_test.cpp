#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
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
  for (const std::size_t block_size : {32U, 5000U}) {
    EXPECT_TRUE(quantize_f143_blocks(std::span<const float>(), block_size, {}, {}));
    EXPECT_TRUE(quantize_f143_blocks(std::span<const Float16>(), block_size, {}, {}));
    EXPECT_TRUE(quantize_f143_blocks(std::span<const BFloat16>(), block_size, {}, {}));
    EXPECT_TRUE(dequantize_f143_blocks({}, {}, block_size, std::span<float>()));
    EXPECT_TRUE(dequantize_f143_blocks({}, {}, block_size, std::span<Float16>()));
    EXPECT_TRUE(dequantize_f143_blocks({}, {}, block_size, std::span<BFloat16>()));
  }
}

// Every size mismatch is refused before anything is written, by the overload for `Value`.
template <class Value>
void expect_mismatches_refused(Value one, Value untouched) {
  const std::vector<Value> values(10, one);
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
      {"blocks longer than a chunk", 5000, 10, 2, 10,
       "F143 scale buffer holds 2 entries for 1 blocks",
       "F143 scale buffer holds 2 entries for 1 blocks"},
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
      const auto quantized =
          quantize_f143_blocks(std::span<const Value>(values), c.block_size, bytes, scales);
      ASSERT_FALSE(quantized);
      EXPECT_EQ(quantized.error().message(), c.quantize_message);
      EXPECT_EQ(bytes, std::vector<std::uint8_t>(c.byte_count, 0xAA));
      EXPECT_EQ(scales, std::vector<std::int8_t>(c.scale_count, 99));
    }
    std::vector<Value> decoded(c.value_count, untouched);
    const auto dequantized =
        dequantize_f143_blocks(bytes, scales, c.block_size, std::span<Value>(decoded));
    ASSERT_FALSE(dequantized);
    EXPECT_EQ(dequantized.error().message(), c.dequantize_message);
    EXPECT_TRUE(decoded == std::vector<Value>(c.value_count, untouched));
  }
}

TEST(BlockQuantize, RejectsMismatchedBuffersWithoutWriting) {
  expect_mismatches_refused(1.0F, -1.0F);
}

// The 16-bit overloads promise the float32 overload's results on the widened values, and its
// decoded floats narrowed; these tests hold them to that on every instruction set.
template <class Half>
Half narrowed(float value) {
  if constexpr (std::is_same_v<Half, Float16>) {
    return to_f16(value);
  } else {
    return to_bf16(value);
  }
}

template <class Half>
std::vector<std::uint16_t> half_bits(std::span<const Half> values) {
  std::vector<std::uint16_t> bits;
  for (const Half value : values) bits.push_back(value.bits);
  return bits;
}

template <class Half>
void expect_dequantized_like_narrowed_floats(std::span<const std::uint8_t> bytes,
                                             std::span<const std::int8_t> scales,
                                             std::size_t block_size) {
  std::vector<float> decoded(bytes.size());
  ASSERT_TRUE(dequantize_f143_blocks(bytes, scales, block_size, std::span<float>(decoded)));
  std::vector<Half> expected;
  for (const float value : decoded) expected.push_back(narrowed<Half>(value));
  std::vector<Half> values(bytes.size(), Half{0xDEAD});
  ASSERT_TRUE(dequantize_f143_blocks(bytes, scales, block_size, std::span<Half>(values)));
  EXPECT_EQ(half_bits<Half>(values), half_bits<Half>(expected));
}

template <class Half>
void expect_like_the_widened_floats(const std::vector<Half>& values, std::size_t block_size) {
  SCOPED_TRACE(testing::Message() << "block size " << block_size);
  std::vector<float> widened;
  for (const Half value : values) widened.push_back(to_f32(value));
  std::vector<std::uint8_t> expected_bytes(values.size());
  std::vector<std::int8_t> expected_scales(f143_block_count(values.size(), block_size));
  ASSERT_TRUE(quantize_f143_blocks(std::span<const float>(widened), block_size, expected_bytes,
                                   expected_scales));
  std::vector<std::uint8_t> bytes(values.size(), 0xAA);
  std::vector<std::int8_t> scales(expected_scales.size(), 99);
  ASSERT_TRUE(quantize_f143_blocks(std::span<const Half>(values), block_size, bytes, scales));
  EXPECT_EQ(bytes, expected_bytes);
  EXPECT_EQ(scales, expected_scales);
  expect_dequantized_like_narrowed_floats<Half>(bytes, scales, block_size);
}

template <class Half>
class BlockQuantizeHalf : public testing::Test {};

using HalfFormats = testing::Types<Float16, BFloat16>;
class HalfFormatNames {
 public:
  template <class Half>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Half, Float16> ? "Float16" : "BFloat16";
  }
};
TYPED_TEST_SUITE(BlockQuantizeHalf, HalfFormats, HalfFormatNames);

// Every pattern, in order (neighbouring blocks share an exponent range, and the top ones hold the
// infinities and NaNs) and shuffled (each block mixes the whole range). The block sizes take the
// vector loops' whole groups and single blocks, chunks that are not 4,096 values long, and a block
// longer than a chunk, which takes a buffer of its own.
TYPED_TEST(BlockQuantizeHalf, QuantizesEveryPatternLikeItsWidenedFloat) {
  using Half = TypeParam;
  std::vector<Half> values;
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    values.push_back(Half{static_cast<std::uint16_t>(bits)});
  }
  std::vector<Half> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(0x16));
  values.insert(values.end(), shuffled.begin(), shuffled.end());
  on_every_target([&] {
    for (const std::size_t block_size : {1U, 7U, 16U, 32U, 64U, 128U, 4096U, 5000U}) {
      expect_like_the_widened_floats(values, block_size);
    }
  });
}

// Every byte under every scale, the extremes included: decoded floats past float16's range
// narrow to infinity, and those below it to subnormals or zero.
TYPED_TEST(BlockQuantizeHalf, DequantizesEveryByteUnderEveryScale) {
  using Half = TypeParam;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int8_t> scales;
  for (int scale = -128; scale <= 127; ++scale) {
    scales.push_back(static_cast<std::int8_t>(scale));
    for (int byte = 0; byte < 256; ++byte) bytes.push_back(static_cast<std::uint8_t>(byte));
  }
  on_every_target([&] { expect_dequantized_like_narrowed_floats<Half>(bytes, scales, 256); });
}

// Byte outputs of 8 MiB and more are written with streaming stores, chunk after chunk. The
// expected bytes are the float32 overload's, the same on every target.
TYPED_TEST(BlockQuantizeHalf, QuantizesLargeOutputsLikeTheWidenedFloats) {
  using Half = TypeParam;
  constexpr std::size_t BLOCK = 32;
  const std::vector<float> floats = sample_values((std::size_t{8} << 20) + 96);
  std::vector<Half> values;
  std::vector<float> widened;
  for (const float value : floats) {
    values.push_back(narrowed<Half>(value));
    widened.push_back(to_f32(values.back()));
  }
  std::vector<std::uint8_t> expected_bytes(values.size());
  std::vector<std::int8_t> expected_scales(f143_block_count(values.size(), BLOCK));
  ASSERT_TRUE(quantize_f143_blocks(std::span<const float>(widened), BLOCK, expected_bytes,
                                   expected_scales));
  on_every_target([&] {
    std::vector<std::uint8_t> bytes(values.size());
    std::vector<std::int8_t> scales(expected_scales.size());
    ASSERT_TRUE(quantize_f143_blocks(std::span<const Half>(values), BLOCK, bytes, scales));
    // The index of the first difference, rather than millions of bytes.
    EXPECT_EQ(std::ranges::mismatch(bytes, expected_bytes).in1 - bytes.begin(), std::ssize(bytes));
    EXPECT_EQ(std::ranges::mismatch(scales, expected_scales).in1 - scales.begin(),
              std::ssize(scales));
  });
}

TYPED_TEST(BlockQuantizeHalf, RejectsMismatchedBuffersWithoutWriting) {
  expect_mismatches_refused(TypeParam{0x3C00}, TypeParam{0xBEEF});
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
