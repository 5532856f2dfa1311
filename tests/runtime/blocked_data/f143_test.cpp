/*
 * Tests the f143 byte codec: encoding a float under a signed-byte scale, decoding a byte back
 * under a scale, and choosing a block's scale. Fixed boundary tables pin the rounding, saturation,
 * NaN and zero rules. Dense sweeps check the same functions against an exact model or a
 * brute-force search. Encoding under a scale must equal rounding the exact quotient value /
 * 2^scale once, with no intermediate rounding.
 */
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <span>

#include "quarn/runtime/blocked_data/f143.hpp"
#include "quarn_testing/f143_model.hpp"

namespace quarn_runtime::blocked_data {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();

float from_bits(std::uint32_t bits) {
  return std::bit_cast<float>(bits);
}
// Comparing bit patterns lets the decode test tell +0 from -0 and match a NaN exactly, which float
// equality cannot.
std::uint32_t bits_of(float value) {
  return std::bit_cast<std::uint32_t>(value);
}

TEST(F143, EncodesBoundaryValues) {
  struct Case {
    float value;
    std::int8_t scale;
    std::uint8_t byte;
  };
  // Example: {480, 1} divides to 240, the top magnitude, so it gives 0x7F. From the table, NaN of
  // either sign gives 0x80, overflow and infinity saturate to 0x7F or 0xFF, and zero or underflow
  // gives 0x00 whatever the sign.
  const Case cases[] = {
      {0.0F, 0, 0x00},
      {-0.0F, 0, 0x00},
      {NAN_F, 0, 0x80},
      {-NAN_F, 0, 0x80},
      {INF, 0, 0x7F},
      {-INF, 0, 0xFF},
      {240.0F, 0, 0x7F},
      {1000.0F, 0, 0x7F},
      {239.0F, 0, 0x7F},
      {232.0F, 0, 0x7E},  // tie between 224 and 240 goes to the even mantissa
      {-232.0F, 0, 0xFE},
      {0x1p-7F, 0, 0x08},         // smallest normal
      {0x1.fffffep-8F, 0, 0x08},  // largest subnormal-range float rounds up into the normals
      {0x1p-10F, 0, 0x01},
      {0x1p-11F, 0, 0x00},  // tie between 0 and 2^-10 goes to zero
      {0x1.000002p-11F, 0, 0x01},
      {-0x1p-11F, 0, 0x00},   // negative underflow is +0, never 0x80
      {0x1.8p-10F, 0, 0x02},  // tie between 1 and 2 goes to 2
      {0x1.4p-8F, 0, 0x05},   // 5 x 2^-10 exactly
      {7.5F * 0x1p-10F, 0, 0x08},
      {0x1p-149F, 0, 0x00},  // float subnormal
      {1.0F, 0, 0x40},
      {-1.5F, 0, 0xC4},
      // The scale divides exactly, the extremes of the signed byte included.
      {480.0F, 1, 0x7F},
      {1.0F, -7, 0x78},  // 128
      {0x1p-42F, -32, 0x01},
      {0.0F, -128, 0x00},
      {1.0F, -128, 0x7F},
      {0x1p-130F, -128, 0x30},
      {std::numeric_limits<float>::max(), 127, 0x48},  // just under 2, rounds to 2
      {0x1p-126F, 127, 0x00},
      {-INF, 127, 0xFF},
      {NAN_F, -128, 0x80},
  };
  for (const auto& [value, scale, byte] : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << value << " scale " << int{scale});
    EXPECT_EQ(f143_from_f32(value, scale), byte);
  }
}

TEST(F143, DecodesBoundaryBytes) {
  struct Case {
    std::uint8_t byte;
    std::int8_t scale;
    float value;
  };
  // Example: 0x87 has the sign bit and code 7, which is 7 x 2^-10 at scale 0. At scale 31 that
  // becomes 7 x 2^21, and the sign makes it negative.
  const Case cases[] = {
      {0x00, 0, 0.0F},         {0x7F, 0, 240.0F},     {0xFF, 0, -240.0F},
      {0x01, 0, 0x1p-10F},     {0x08, 0, 0x1p-7F},    {0x07, 0, 7 * 0x1p-10F},
      {0x7F, 3, 1920.0F},      {0x01, -32, 0x1p-42F}, {0x87, 31, -7 * 0x1p21F},
      {0x40, -128, 0x1p-128F}, {0x40, 127, 0x1p127F},
  };
  for (const auto& [byte, scale, value] : cases) {
    SCOPED_TRACE(testing::Message() << "byte " << int{byte} << " scale " << int{scale});
    EXPECT_EQ(bits_of(f143_to_f32(byte, scale)), bits_of(value));
  }
  // At scale 5 the NaN byte decodes to the exact quiet NaN pattern.
  EXPECT_EQ(bits_of(f143_to_f32(F143_NANOO, 5)), bits_of(std::numeric_limits<float>::quiet_NaN()));
}

TEST(F143, ScaleBringsTheBlockMaximumIntoTheTopBinades) {
  struct Case {
    const char* name;
    std::array<float, 3> block;
    std::int8_t scale;
  };
  // Example: 100 gives -1, since 100 x 2 = 200 <= 240 but 100 x 4 = 400 > 240. When no entry is
  // finite and nonzero, the scale is 0.
  const Case cases[] = {
      {"all zeros", {0.0F, -0.0F, 0.0F}, 0},
      {"only non-finite entries", {NAN_F, INF, -INF}, 0},
      {"infinity skipped", {INF, 1.0F, 0.0F}, -7},
      {"NaN skipped, negative maximum", {NAN_F, -3.0F, 1.0F}, -6},
      {"0.001", {0.001F, -0.001F, 0.0F}, -17},
      {"0.1", {0.1F, -0.1F, 0.0F}, -11},
      {"100", {100.0F, -100.0F, 0.0F}, -1},
      {"10000", {10000.0F, -10000.0F, 0.0F}, 6},
      {"240 needs no scale", {240.0F, 0.0F, 0.0F}, 0},
      {"just above 240", {0x1.e00002p7F, 0.0F, 0.0F}, 1},
      {"120 is raised to 240", {120.0F, 0.0F, 0.0F}, -1},
      {"just above 240 x 2^-32 needs -31", {0x1.e00002p-25F, 0.0F, 0.0F}, -31},
      {"above 240 x 2^31 clamps", {1e30F, 0.0F, 0.0F}, 31},
      {"largest float clamps", {std::numeric_limits<float>::max(), 0.0F, 0.0F}, 31},
      {"below 240 x 2^-33 clamps", {1e-9F, 0.0F, 0.0F}, -32},
      {"float subnormal clamps", {0x1p-149F, 0.0F, 0.0F}, -32},
  };
  for (const auto& [name, block, scale] : cases) {
    SCOPED_TRACE(name);
    EXPECT_EQ(f143_scale(block), scale);
    // The same block goes through a fixed-extent span as well, so both call forms must agree.
    EXPECT_EQ(f143_scale(std::span<const float, 3>(block)), scale);
  }
}

// The smallest k in [-32, 31] with maximum / 2^k <= 240, found by trying each k in turn.
std::int8_t brute_force_scale(float maximum) {
  for (int k = -32; k < 31; ++k) {
    // 240 x 2^k in double is exact, so the comparison is exact. Inputs below 240 x 2^-33 stop at
    // -32, and anything the loop does not fit falls back to 31, giving the clamps at both ends.
    if (static_cast<double>(maximum) <= std::ldexp(240.0, k)) return static_cast<std::int8_t>(k);
  }
  return 31;
}

TEST(F143, ScaleMatchesABruteForceSearchOverADenseSweep) {
  for (const std::uint32_t bits : quarn_testing::f143_sweep_patterns(4099)) {
    const float maximum = std::fabs(from_bits(bits));
    // Zero is skipped because f143_scale gives 0 for an all-zero block, while the search would
    // give -32.
    if (!std::isfinite(maximum) || maximum == 0.0F) continue;
    ASSERT_EQ(f143_scale(std::array<float, 2>{maximum, -maximum}), brute_force_scale(maximum))
        << std::hexfloat << maximum;
  }
  // The boundaries 240 x 2^k, which the code-value anchors do not reach.
  for (int k = -34; k <= 32; ++k) {
    const std::uint32_t boundary = bits_of(std::ldexp(240.0F, k));
    // Three patterns either side of each threshold check its values just below, at and above the
    // boundary.
    for (std::uint32_t pattern = boundary - 3; pattern <= boundary + 3; ++pattern) {
      const float maximum = from_bits(pattern);
      ASSERT_EQ(f143_scale(std::array<float, 1>{maximum}), brute_force_scale(maximum))
          << std::hexfloat << maximum;
    }
  }
}

TEST(F143, ScaledEncodingMatchesTheExactModelOverADenseSweep) {
  for (const std::uint32_t bits : quarn_testing::f143_sweep_patterns(4099)) {
    const float value = from_bits(bits);
    // The value is already scaled here, so it goes straight to the model.
    ASSERT_EQ(f143_from_scaled_f32(value), quarn_testing::f143_model_encode(value))
        << std::hexfloat << value << " (0x" << std::hex << bits << ")";
  }
}

TEST(F143, EncodingDividesExactlyByEveryScale) {
  for (const std::uint32_t bits : quarn_testing::f143_sweep_patterns(1'000'003)) {
    const float value = from_bits(bits);
    for (int scale = -128; scale <= 127; ++scale) {
      // Widening to double and shifting by at most 128 binades stays inside double's range, so the
      // model sees the exact quotient.
      const double exact = std::ldexp(static_cast<double>(value), -scale);
      ASSERT_EQ(f143_from_f32(value, static_cast<std::int8_t>(scale)),
                quarn_testing::f143_model_encode(exact))
          << std::hexfloat << value << " scale " << scale;
    }
  }
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
