#include "quarn/runtime/blocked_data/half_float.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "src/runtime/blocked_data/block_quantize_simd.hpp"

namespace quarn_runtime::blocked_data {
namespace {

// What the tests need to know of each 16-bit format: its infinity and quiet bit, the conversions
// under test, and an oracle for widening that does not share their code.
template <class Half>
struct Format;

template <>
struct Format<Float16> {
  static constexpr std::uint16_t INFINITY_BITS = 0x7C00;
  static constexpr std::uint16_t QUIET_BIT = 0x0200;
  static constexpr std::uint32_t MANTISSA_BITS = 10;
  static Float16 narrow(float value) { return to_f16(value); }
  static float widened_by_oracle(std::uint16_t bits) {
#ifdef __FLT16_MAX__
    return static_cast<float>(std::bit_cast<_Float16>(bits));
#else
    const int exponent = (bits >> 10) & 0x1F;
    const int mantissa = bits & 0x3FF;
    const double magnitude =
        exponent == 0 ? std::ldexp(mantissa, -24) : std::ldexp(1024 + mantissa, exponent - 25);
    return static_cast<float>((bits & 0x8000) != 0 ? -magnitude : magnitude);
#endif
  }
};

template <>
struct Format<BFloat16> {
  static constexpr std::uint16_t INFINITY_BITS = 0x7F80;
  static constexpr std::uint16_t QUIET_BIT = 0x0040;
  static constexpr std::uint32_t MANTISSA_BITS = 7;
  static BFloat16 narrow(float value) { return to_bf16(value); }
  static float widened_by_oracle(std::uint16_t bits) {
    return std::bit_cast<float>(static_cast<std::uint32_t>(bits) << 16);
  }
};

template <class Half>
bool is_nan(Half value) {
  return (value.bits & 0x7FFF) > Format<Half>::INFINITY_BITS;
}

template <class Half>
std::vector<Half> every_pattern() {
  std::vector<Half> patterns;
  for (std::uint32_t bits = 0; bits <= 0xFFFF; ++bits) {
    patterns.push_back(Half{static_cast<std::uint16_t>(bits)});
  }
  return patterns;
}

// The value of a non-negative finite pattern, and of the infinity pattern read as if the last
// binade went on: the upper neighbour that rounding compares against.
template <class Half>
double unbounded_value(std::uint16_t bits) {
  constexpr std::uint16_t INF = Format<Half>::INFINITY_BITS;
  if (bits < INF) return to_f32(Half{bits});
  const double top = to_f32(Half{static_cast<std::uint16_t>(INF - 1)});
  return top + (top - to_f32(Half{static_cast<std::uint16_t>(INF - 2)}));
}

// Round to nearest, ties to even, by search: the largest pattern not above the magnitude, then
// whichever neighbour is nearer, in double, where both differences are exact.
template <class Half>
std::uint16_t nearest_by_search(float value) {
  const double magnitude = std::fabs(static_cast<double>(value));
  std::uint32_t low = 0;
  std::uint32_t high = Format<Half>::INFINITY_BITS;  // invariant: value(low) <= magnitude
  while (high - low > 1) {
    const std::uint32_t middle = (low + high) / 2;
    if (unbounded_value<Half>(static_cast<std::uint16_t>(middle)) <= magnitude) {
      low = middle;
    } else {
      high = middle;
    }
  }
  const double below = magnitude - unbounded_value<Half>(static_cast<std::uint16_t>(low));
  const double above = unbounded_value<Half>(static_cast<std::uint16_t>(low + 1)) - magnitude;
  const std::uint32_t nearest = below < above || (below == above && low % 2 == 0) ? low : low + 1;
  return static_cast<std::uint16_t>(nearest | (std::signbit(value) ? 0x8000U : 0U));
}

// The positive midpoints between neighbouring patterns, from zero up to the step past the
// largest finite value.
struct Midpoint {
  float value;
  std::uint16_t low;
  std::uint16_t high;
};

template <class Half>
std::vector<Midpoint> midpoints() {
  std::vector<Midpoint> points;
  for (std::uint32_t bits = 0; bits < Format<Half>::INFINITY_BITS; ++bits) {
    const auto low = static_cast<std::uint16_t>(bits);
    const auto high = static_cast<std::uint16_t>(bits + 1);
    points.push_back({.value = static_cast<float>(
                          (unbounded_value<Half>(low) + unbounded_value<Half>(high)) / 2),
                      .low = low,
                      .high = high});
  }
  return points;
}

template <class Half>
class HalfFloat : public testing::Test {};

using Formats = testing::Types<Float16, BFloat16>;
class FormatNames {
 public:
  template <class Half>
  static std::string GetName(int /*index*/) {
    return std::is_same_v<Half, Float16> ? "Float16" : "BFloat16";
  }
};
TYPED_TEST_SUITE(HalfFloat, Formats, FormatNames);

// Exact for every pattern; a NaN keeps its payload below float32's and stays NaN even when that
// payload is signalling.
TYPED_TEST(HalfFloat, WidensEveryPatternExactly) {
  using Half = TypeParam;
  for (const Half half : every_pattern<Half>()) {
    const auto widened = std::bit_cast<std::uint32_t>(to_f32(half));
    if (is_nan(half)) {
      constexpr std::uint32_t MANTISSA_BITS = Format<Half>::MANTISSA_BITS;
      const std::uint32_t sign = (half.bits & 0x8000U) << 16;
      const std::uint32_t payload = (half.bits & ((1U << MANTISSA_BITS) - 1))
                                    << (23 - MANTISSA_BITS);
      ASSERT_EQ(widened, sign | 0x7F80'0000U | payload) << std::hex << half.bits;
    } else {
      ASSERT_EQ(widened, std::bit_cast<std::uint32_t>(Format<Half>::widened_by_oracle(half.bits)))
          << std::hex << half.bits;
    }
  }
}

// Every value of the format narrows back to its own pattern, signed zeros and infinities
// included; a NaN to a quiet NaN of its sign.
TYPED_TEST(HalfFloat, NarrowsEveryValueBackToItsPattern) {
  using Half = TypeParam;
  for (const Half half : every_pattern<Half>()) {
    const Half narrowed = Format<Half>::narrow(to_f32(half));
    if (is_nan(half)) {
      ASSERT_TRUE(is_nan(narrowed)) << std::hex << half.bits;
      ASSERT_EQ(narrowed.bits & 0x8000, half.bits & 0x8000) << std::hex << half.bits;
      ASSERT_NE(narrowed.bits & Format<Half>::QUIET_BIT, 0) << std::hex << half.bits;
    } else {
      ASSERT_EQ(narrowed.bits, half.bits);
    }
  }
}

// Between each pair of neighbours, of both signs and from zero up to the step past the largest
// finite value: the midpoint goes to the even pattern, the floats either side of it to the
// nearer neighbour.
TYPED_TEST(HalfFloat, RoundsHalfwayPointsToEven) {
  using Half = TypeParam;
  for (const Midpoint& midpoint : midpoints<Half>()) {
    const std::uint16_t even = midpoint.low % 2 == 0 ? midpoint.low : midpoint.high;
    for (const float sign : {1.0F, -1.0F}) {
      const auto signed_bits = [&](std::uint16_t magnitude) {
        return static_cast<std::uint16_t>(magnitude | (sign < 0 ? 0x8000U : 0U));
      };
      const float point = sign * midpoint.value;
      ASSERT_EQ(Format<Half>::narrow(point).bits, signed_bits(even)) << std::hexfloat << point;
      ASSERT_EQ(Format<Half>::narrow(std::nextafter(point, 0.0F)).bits, signed_bits(midpoint.low))
          << std::hexfloat << point;
      ASSERT_EQ(
          Format<Half>::narrow(std::nextafter(point, sign * std::numeric_limits<float>::infinity()))
              .bits,
          signed_bits(midpoint.high))
          << std::hexfloat << point;
    }
  }
}

// Random float patterns of every kind against the search model (and the compiler's own float16
// conversion where it has one).
TYPED_TEST(HalfFloat, NarrowsRandomFloatsToTheNearestValue) {
  using Half = TypeParam;
  std::mt19937 random(0xF16);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  for (int i = 0; i < 2'000'000; ++i) {
    const float value = std::bit_cast<float>(any_bits(random));
    const Half narrowed = Format<Half>::narrow(value);
    if (std::isnan(value)) {
      ASSERT_TRUE(is_nan(narrowed)) << std::hexfloat << value;
      ASSERT_EQ((narrowed.bits & 0x8000) != 0, std::signbit(value));
      ASSERT_NE(narrowed.bits & Format<Half>::QUIET_BIT, 0);
      continue;
    }
    ASSERT_EQ(narrowed.bits, nearest_by_search<Half>(value)) << std::hexfloat << value;
#ifdef __FLT16_MAX__
    if constexpr (std::is_same_v<Half, Float16>) {
      ASSERT_EQ(narrowed.bits, std::bit_cast<std::uint16_t>(static_cast<_Float16>(value)))
          << std::hexfloat << value;
    }
#endif
  }
}

// The boundaries where narrowing changes regime, in both formats.
TEST(HalfFloatNarrowing, BoundariesAndSpecialValues) {
  const auto f = [](std::uint32_t bits) { return std::bit_cast<float>(bits); };
  const float infinity = std::numeric_limits<float>::infinity();
  struct Case {
    float value;
    std::uint16_t f16;
    std::uint16_t bf16;
  };
  const Case cases[] = {
      {0.0F, 0x0000, 0x0000},
      {-0.0F, 0x8000, 0x8000},
      {infinity, 0x7C00, 0x7F80},
      {-infinity, 0xFC00, 0xFF80},
      // float16's overflow: 65504 is its largest value, 65520 the tie that goes to infinity.
      {65504.0F, 0x7BFF, 0x4780},
      {std::nextafter(65520.0F, 0.0F), 0x7BFF, 0x4780},
      {65520.0F, 0x7C00, 0x4780},
      {-65520.0F, 0xFC00, 0xC780},
      {65536.0F, 0x7C00, 0x4780},
      // bfloat16's overflow, at the top of float32's range.
      {f(0x7F7F'7FFF), 0x7C00, 0x7F7F},
      {f(0x7F7F'8000), 0x7C00, 0x7F80},
      {std::numeric_limits<float>::max(), 0x7C00, 0x7F80},
      // float16's normal range starts at 2^-14; its subnormal step is 2^-24, half of it ties to 0.
      {0x1p-14F, 0x0400, 0x3880},
      {std::nextafter(0x1p-14F, 0.0F), 0x0400, 0x3880},
      {0x1.ff8p-15F, 0x03FF, 0x3880},
      {std::nextafter(0x1.ffcp-15F, 0.0F), 0x03FF, 0x3880},
      {0x1.ffcp-15F, 0x0400, 0x3880},
      {0x1p-24F, 0x0001, 0x3380},
      {0x1p-25F, 0x0000, 0x3300},
      {std::nextafter(0x1p-25F, 1.0F), 0x0001, 0x3300},
      {0x1.8p-24F, 0x0002, 0x33C0},
      {-0x1p-25F, 0x8000, 0xB300},
      // float32 subnormals: below float16's range, and carried by bfloat16 with rounding.
      {std::numeric_limits<float>::denorm_min(), 0x0000, 0x0000},
      {f(0x0000'8000), 0x0000, 0x0000},
      {f(0x0001'8000), 0x0000, 0x0002},
      {f(0x807F'FFFF), 0x8000, 0x8080},
      // NaNs become quiet NaNs of their sign, however little of the payload fits.
      {f(0x7F80'0001), 0x7E00, 0x7FC0},
      {f(0xFF80'0001), 0xFE00, 0xFFC0},
      {f(0x7FC0'0000), 0x7E00, 0x7FC0},
      {f(0xFFFF'FFFF), 0xFFFF, 0xFFFF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hexfloat << c.value);
    EXPECT_EQ(to_f16(c.value).bits, c.f16);
    EXPECT_EQ(to_bf16(c.value).bits, c.bf16);
  }
}

// The dispatched span conversions, on every instruction set, give the scalar functions' bits:
// every pattern widened, and narrowed the floats around every rounding boundary of both formats
// plus random patterns, with an odd length and offset so that the scalar tails run too.
TEST(HalfFloatSpans, MatchTheScalarConversionsOnEveryTarget) {
  const auto f16 = every_pattern<Float16>();
  const auto bf16 = every_pattern<BFloat16>();
  const float infinity = std::numeric_limits<float>::infinity();
  std::vector<float> floats;
  for (const auto& points : {midpoints<Float16>(), midpoints<BFloat16>()}) {
    for (const Midpoint& midpoint : points) {
      for (const float point : {midpoint.value, -midpoint.value}) {
        floats.insert(floats.end(), {point, std::nextafter(point, 0.0F),
                                     std::nextafter(point, std::copysign(infinity, point))});
      }
    }
  }
  std::mt19937 random(0xB16);
  std::uniform_int_distribution<std::uint32_t> any_bits;
  for (int i = 0; i < 100'003; ++i) floats.push_back(std::bit_cast<float>(any_bits(random)));

  for (const auto& target : detail::supported_codec_targets()) {
    SCOPED_TRACE(target.name);
    const detail::ForcedCodecTarget forced(target);
    for (const std::size_t offset : {0U, 1U}) {
      std::vector<float> widened(f16.size() - offset);
      detail::widen(std::span(f16).subspan(offset), widened);
      for (std::size_t i = 0; i < widened.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]),
                  std::bit_cast<std::uint32_t>(to_f32(f16[offset + i])));
      }
      detail::widen(std::span(bf16).subspan(offset), widened);
      for (std::size_t i = 0; i < widened.size(); ++i) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(widened[i]),
                  std::bit_cast<std::uint32_t>(to_f32(bf16[offset + i])));
      }
      const std::span from = std::span(floats).subspan(offset);
      std::vector<Float16> narrow_f16(from.size());
      std::vector<BFloat16> narrow_bf16(from.size());
      detail::narrow(from, narrow_f16);
      detail::narrow(from, narrow_bf16);
      for (std::size_t i = 0; i < from.size(); ++i) {
        ASSERT_EQ(narrow_f16[i], to_f16(from[i])) << std::hexfloat << from[i];
        ASSERT_EQ(narrow_bf16[i], to_bf16(from[i])) << std::hexfloat << from[i];
      }
    }
  }
}

}  // namespace
}  // namespace quarn_runtime::blocked_data
