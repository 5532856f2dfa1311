#pragma once

// The F143 codec on float bit patterns, shared by the scalar functions and the bulk block
// quantizer. The scalar encoder is branch-free integer arithmetic on the float's bits; the vector
// loops repeat that arithmetic lane by lane, and the portable bulk loops look the same bytes up in
// a table built from it at compile time.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <limits>

namespace quarn_runtime::blocked_data::detail {

inline constexpr std::uint32_t MAGNITUDE_MASK = 0x7FFF'FFFF;
inline constexpr std::uint32_t INFINITY_BITS = 0x7F80'0000;
inline constexpr std::uint32_t MANTISSA_MASK = 0x007F'FFFF;
inline constexpr std::uint32_t F143_MAX_BITS = 0x4370'0000;         // 240.0
inline constexpr std::uint32_t F143_MIN_NORMAL_BITS = 0x3C00'0000;  // 2^-7
// 1.875 x 2^e is the largest maximum that scale e - 7 brings to at most 240 (1.875 x 2^7).
inline constexpr std::uint32_t F143_MAX_MANTISSA_BITS = 0x0070'0000;

// 2^k as a float, exactly, for k in [-149, 127] (subnormal below -126).
[[nodiscard]] constexpr float exact_pow2(int k) noexcept {
  if (k >= -126) return std::bit_cast<float>(static_cast<std::uint32_t>(k + 127) << 23);
  return std::bit_cast<float>(std::uint32_t{1} << static_cast<unsigned>(k + 149));
}

// Below 2^-7 a code counts the multiples of 2^-10 that round below the magnitude: the midpoints
// (j + 1/2) x 2^-10, where a tie goes down to an even j and up from an odd one. Entry j is the
// smallest magnitude pattern that reaches code j + 1.
inline constexpr std::array<std::uint32_t, 8> SUBNORMAL_STEPS = [] {
  std::array<std::uint32_t, 8> steps{};
  for (std::uint32_t j = 0; j < 8; ++j) {
    const auto midpoint = std::bit_cast<std::uint32_t>((static_cast<float>(j) + 0.5F) / 1024.0F);
    steps[j] = midpoint + (j % 2 == 0 ? 1U : 0U);
  }
  return steps;
}();

// `when_true` if `condition` holds, else `when_false`, as bit masks rather than a branch.
[[nodiscard]] constexpr std::uint32_t select(bool condition, std::uint32_t when_true,
                                             std::uint32_t when_false) noexcept {
  const std::uint32_t mask = 0U - static_cast<std::uint32_t>(condition);
  return (when_true & mask) | (when_false & ~mask);
}

// The byte of a float already divided by its block scale, from its bit pattern.
[[nodiscard]] constexpr std::uint32_t encode_scaled_bits(std::uint32_t bits) noexcept {
  const std::uint32_t magnitude = bits & MAGNITUDE_MASK;
  const std::uint32_t sign = (bits >> 24) & 0x80U;
  // Normal range: drop all but three mantissa bits, rounding half to even; a carry moves into the
  // exponent field. The float exponent bias 127 becomes the F143 bias 8 (952 = (127 - 8) << 3).
  const std::uint32_t rounded = (magnitude + 0x7'FFFFU + ((magnitude >> 20) & 1U)) >> 20;
  const std::uint32_t normal = std::max(rounded, 952U) - 952U;
  std::uint32_t subnormal = 0;
  for (const std::uint32_t step : SUBNORMAL_STEPS) {
    subnormal += static_cast<std::uint32_t>(magnitude >= step);
  }
  std::uint32_t code = select(magnitude >= F143_MIN_NORMAL_BITS, normal, subnormal);
  code = select(magnitude >= F143_MAX_BITS, 0x7FU, code);
  code |= select(code != 0, sign, 0U);  // an underflow is +0, never 0x80
  return select(magnitude > INFINITY_BITS, 0x80U, code);
}

// The byte depends only on the sign, the exponent, the top four mantissa bits and whether any
// lower bit is set: every rounding position of the format (half of 2^-10 below 2^-7, a sixteenth
// of the binade above) lies at mantissa bit 19 or higher, so the bits below 19 only tell an exact
// half from a value just above it.
// That index has 14 bits, and a 16 KiB table of bytes replaces the arithmetic in the portable
// bulk loops.
[[nodiscard]] constexpr std::uint32_t encoding_index(std::uint32_t bits) noexcept {
  return ((bits >> 18) & ~1U) | static_cast<std::uint32_t>((bits & 0x7'FFFFU) != 0);
}

inline constexpr std::array<std::uint8_t, 1U << 14> ENCODED = [] {
  std::array<std::uint8_t, 1U << 14> bytes{};
  for (std::uint32_t index = 0; index < bytes.size(); ++index) {
    const std::uint32_t bits = ((index >> 1) << 19) | (index & 1U);
    bytes[index] = static_cast<std::uint8_t>(encode_scaled_bits(bits));
  }
  return bytes;
}();

// The magnitude pattern of `value` when finite, else 0; the largest such pattern is the pattern of
// the largest finite magnitude. Signed, because magnitudes stay below 2^31 and signed compares
// vectorize on every x86-64.
[[nodiscard]] inline std::int32_t finite_magnitude_bits(float value) noexcept {
  const auto magnitude =
      static_cast<std::int32_t>(std::bit_cast<std::uint32_t>(value) & MAGNITUDE_MASK);
  const std::int32_t finite = -static_cast<std::int32_t>(magnitude < 0x7F80'0000);
  return magnitude & finite;
}

// The smallest k in [-32, 31] with maximum / 2^k <= 240 (31 when none is), or 0 for a zero
// maximum, from the maximum's bit pattern. A maximum f x 2^e with f in [1, 2) needs k = e - 7 when
// f <= 1.875 and k = e - 6 above.
[[nodiscard]] inline std::int8_t scale_of_maximum_bits(std::int32_t maximum) noexcept {
  if (maximum <= 0) return 0;
  const int biased = maximum >> 23;
  if (biased == 0) return -32;  // a subnormal float maximum needs k far below -32
  const int exponent = biased - 127;
  const int scale =
      exponent - 7 +
      ((static_cast<std::uint32_t>(maximum) & MANTISSA_MASK) > F143_MAX_MANTISSA_BITS ? 1 : 0);
  return static_cast<std::int8_t>(std::clamp(scale, -32, 31));
}

// The value of each byte before scaling; 0x80 holds the default quiet NaN.
inline constexpr std::array<float, 256> DECODED = [] {
  std::array<float, 256> values{};
  for (int code = 0; code < 256; ++code) {
    const int exponent = (code >> 3) & 0xF;
    const int mantissa = code & 0x7;
    const float magnitude = exponent == 0
                                ? static_cast<float>(mantissa) * exact_pow2(-10)
                                : static_cast<float>(8 + mantissa) * exact_pow2(exponent - 11);
    values[static_cast<std::size_t>(code)] = (code & 0x80) != 0 ? -magnitude : magnitude;
  }
  values[0x80] = std::numeric_limits<float>::quiet_NaN();
  return values;
}();

// value(bits) x 2^scale.
[[nodiscard]] inline float decode(std::uint8_t bits, float scale_factor) noexcept {
  return bits == 0x80 ? std::numeric_limits<float>::quiet_NaN() : DECODED[bits] * scale_factor;
}

}  // namespace quarn_runtime::blocked_data::detail
