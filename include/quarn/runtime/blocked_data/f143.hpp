#pragma once

// F143: 8-bit floats with one sign bit, four exponent bits (bias 8) and three mantissa bits,
// sharing a power-of-two scale per block. A byte b in a block with scale s means value(b) x 2^s:
//   0x80                the only not-a-number code ("nanoo"); no negative zero, no infinities
//   exponent 0          mantissa x 2^-10 (subnormals; 0x00 is zero)
//   exponent 1..15      (1 + mantissa / 8) x 2^(exponent - 8), up to 240 (0x7F) and -240 (0xFF)
// Encoding rounds to the nearest code, ties to the even mantissa, and saturates to +-240; it never
// fails. At scales up to 120 every finite byte decodes to a value that encodes back to the same
// byte at the same scale. At scales 121 to 127 the largest codes pass the float range and decode
// to infinity, which encodes back as the saturated code: those bytes do not round-trip.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace quarn_runtime::blocked_data {

// The not-a-number code.
inline constexpr std::uint8_t F143_NANOO = 0x80;
// The largest finite magnitude of a byte before scaling (0x7F).
inline constexpr float F143_MAX = 240.0F;
// The range of scales the block-scale choice produces.
inline constexpr std::int8_t F143_MIN_SCALE = -32;
inline constexpr std::int8_t F143_MAX_SCALE = 31;

// The scale of a block of any length: 0 when no entry is finite and non-zero, otherwise the
// smallest k with maximum / 2^k <= 240 (so that quotient lies in (120, 240]), clamped to
// [-32, 31]. `maximum` is the largest magnitude among the finite entries; NaN and infinities are
// skipped. Exact for every float.
[[nodiscard]] std::int8_t f143_block_scale(std::span<const float> values) noexcept;

// The scale of a fixed-length block, as `f143_block_scale`.
template <std::size_t N>
requires(N != std::dynamic_extent) [[nodiscard]] std::int8_t
    f143_scale(std::span<const float, N> values) noexcept {
  return f143_block_scale(values);
}
template <std::size_t N>
[[nodiscard]] std::int8_t f143_scale(const std::array<float, N>& values) noexcept {
  return f143_block_scale(values);
}

// Encodes `value` / 2^`scale`. The division is exact for every scale, so the byte is the
// rounding of the exact quotient (the extreme scales -128 and 127 included).
[[nodiscard]] std::uint8_t f143_from_f32(float value, std::int8_t scale) noexcept;

// Encodes a value already divided by its block scale: NaN gives 0x80; +-0 and magnitudes that
// round to zero give 0x00 (never 0x80); infinities and magnitudes of at least 240 saturate.
[[nodiscard]] std::uint8_t f143_from_scaled_f32(float value) noexcept;

// Decodes `bits` times 2^`scale`; 0x80 decodes to the default quiet NaN.
[[nodiscard]] float f143_to_f32(std::uint8_t bits, std::int8_t scale) noexcept;

}  // namespace quarn_runtime::blocked_data
