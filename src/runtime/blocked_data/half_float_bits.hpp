#pragma once

// The narrowing arithmetic on float32 bit patterns that the scalar conversions and the vector
// loops share, so that both round alike.

#include <cstdint>

namespace quarn_runtime::blocked_data::detail {

// Magnitudes from 65520 (halfway between float16's largest finite value 65504 and 2^16, which ties
// to the even infinity) up narrow to float16 infinity.
inline constexpr std::uint32_t F16_OVERFLOW_BITS = 0x477F'F000;
// 2^-14, float16's smallest normal magnitude.
inline constexpr std::uint32_t F16_MIN_NORMAL_BITS = 0x3880'0000;

// The float16 magnitude of a float32 magnitude in [2^-14, 65520): rebiased from 127 to 15, with
// ten mantissa bits kept and rounded half to even; a carry runs into the exponent field.
[[nodiscard]] constexpr std::uint32_t round_to_f16_normal(std::uint32_t magnitude) noexcept {
  return (magnitude - ((127U - 15U) << 23) + 0xFFFU + ((magnitude >> 13) & 1U)) >> 13;
}

// The bfloat16 pattern of a float32 pattern: the upper half rounded half to even, a carry running
// into the exponent (and from the largest finite values into infinity); a NaN keeps its sign and
// upper payload and becomes quiet.
[[nodiscard]] constexpr std::uint16_t round_to_bf16(std::uint32_t bits) noexcept {
  if ((bits & 0x7FFF'FFFFU) > 0x7F80'0000U) return static_cast<std::uint16_t>((bits >> 16) | 0x40U);
  return static_cast<std::uint16_t>((bits + 0x7FFFU + ((bits >> 16) & 1U)) >> 16);
}

}  // namespace quarn_runtime::blocked_data::detail
