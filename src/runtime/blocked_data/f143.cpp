#include "quarn/runtime/blocked_data/f143.hpp"

#include <algorithm>
#include <bit>

#include "runtime/blocked_data/f143_bits.hpp"

namespace quarn_runtime::blocked_data {

std::int8_t f143_block_scale(std::span<const float> values) noexcept {
  std::int32_t maximum = 0;
  for (const float value : values)
    maximum = std::max(maximum, detail::finite_magnitude_bits(value));
  return detail::scale_of_maximum_bits(maximum);
}

std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept {
  // 2^-scale is a float for every scale but -128, whose 2^128 is applied in two exact steps; a
  // product that leaves the float range saturates or underflows to zero, as the exact quotient
  // would.
  const float scaled =
      scale == -128 ? value * detail::exact_pow2(127) * 2.0F : value * detail::exact_pow2(-scale);
  return f143_from_scaled_f32(scaled);
}

std::uint8_t f143_from_scaled_f32(float value) noexcept {
  return static_cast<std::uint8_t>(detail::encode_scaled_bits(std::bit_cast<std::uint32_t>(value)));
}

float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept {
  return detail::decode(bits, detail::exact_pow2(scale));
}

}  // namespace quarn_runtime::blocked_data
