/*
 * Converts between float32 and the 16-bit formats Float16 and BFloat16 by working on bit patterns.
 * Widening is exact. Narrowing to float16 rounds half to even, keeps NaN payload bits and sends
 * overflow to infinity, while the normal-range and bfloat16 rounding come from the shared detail
 * helpers.
 */
#include "quarn/runtime/blocked_data/half_float.hpp"

#include <bit>
#include <cstdint>

#include "runtime/blocked_data/half_float_bits.hpp"

namespace quarn_runtime::blocked_data {

float to_f32(Float16 value) noexcept {
  const std::uint32_t sign = static_cast<std::uint32_t>(value.bits & 0x8000U) << 16;
  const std::uint32_t exponent = (value.bits >> 10) & 0x1FU;
  const std::uint32_t mantissa = value.bits & 0x3FFU;
  std::uint32_t magnitude = 0;
  if (exponent == 0x1F) {
    magnitude = 0x7F80'0000U | (mantissa << 13);  // infinity, or a NaN keeping its payload
  } else if (exponent != 0) {
    // Normal values have their exponent rebiased from 15 to 127, and the ten mantissa bits move to
    // the top of float32's 23.
    magnitude = ((exponent + 127 - 15) << 23) | (mantissa << 13);
  } else if (mantissa != 0) {
    // mantissa x 2^-24 with its leading bit at `top`: normal in float32.
    const auto top = static_cast<std::uint32_t>(std::bit_width(mantissa)) - 1;
    // For the smallest subnormal, mantissa 1, top is 0, so the exponent field is 103 and the
    // mantissa field 0, which gives 2^-24.
    magnitude = ((top + 127 - 24) << 23) | ((mantissa << (23 - top)) & 0x7F'FFFFU);
  }
  return std::bit_cast<float>(sign | magnitude);
}

float to_f32(BFloat16 value) noexcept {
  return std::bit_cast<float>(static_cast<std::uint32_t>(value.bits) << 16);
}

Float16 to_f16(float value) noexcept {
  const auto bits = std::bit_cast<std::uint32_t>(value);
  const auto sign = static_cast<std::uint16_t>((bits >> 16) & 0x8000U);
  const std::uint32_t magnitude = bits & 0x7FFF'FFFFU;
  std::uint32_t half = 0;
  if (magnitude > 0x7F80'0000U) {
    // For a NaN, 0x7E00 sets the exponent and the quiet bit, and the top ten payload bits are
    // kept.
    half = 0x7E00U | ((magnitude >> 13) & 0x3FFU);
  } else if (magnitude >= detail::F16_OVERFLOW_BITS) {
    half = 0x7C00U;
  } else if (magnitude >= detail::F16_MIN_NORMAL_BITS) {
    half = detail::round_to_f16_normal(magnitude);
  } else {
    // A multiple of 2^-24, the float16 subnormal step: the 24-bit significand shifted right by
    // `shift`, rounded half to even. Below 2^-25 every value rounds to zero.
    const std::uint32_t exponent = magnitude >> 23;
    if (exponent >= 102) {
      const std::uint32_t significand = (magnitude & 0x7F'FFFFU) | 0x80'0000U;
      const std::uint32_t shift = 126 - exponent;
      const std::uint32_t kept = significand >> shift;
      const std::uint32_t rest = significand & ((1U << shift) - 1);
      const std::uint32_t halfway = 1U << (shift - 1);
      // For 2^-15 the exponent is 112, so shift is 14, kept is 0x200 and rest is 0, giving 0x200,
      // which is 512 x 2^-24.
      half = kept + static_cast<std::uint32_t>(rest > halfway || (rest == halfway && (kept & 1U)));
    }
  }
  return Float16{static_cast<std::uint16_t>(sign | half)};
}

BFloat16 to_bf16(float value) noexcept {
  return BFloat16{detail::round_to_bf16(std::bit_cast<std::uint32_t>(value))};
}

}  // namespace quarn_runtime::blocked_data
