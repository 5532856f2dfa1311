#pragma once

// The 16-bit floats model weights are stored in, as their bit patterns: IEEE binary16 (`Float16`:
// 1 sign, 5 exponent, 10 mantissa bits) and bfloat16 (`BFloat16`: the upper half of a float32).
// Both are two bytes, standard layout and trivially copyable, so a span of them views the bytes of
// a little-endian tensor directly.
//
// Widening to float32 is exact for every pattern (NaNs stay NaN, their payload kept where float32
// has room for it). Narrowing rounds to the nearest value, ties to even; magnitudes past the
// largest finite value round to infinity where round-to-nearest says so, and a NaN narrows to a
// quiet NaN of the same sign.

#include <cstdint>

namespace quarn_runtime::blocked_data {

struct Float16 {
  std::uint16_t bits;

  friend bool operator==(Float16, Float16) = default;
};

struct BFloat16 {
  std::uint16_t bits;

  friend bool operator==(BFloat16, BFloat16) = default;
};

[[nodiscard]] float to_f32(Float16 value) noexcept;
[[nodiscard]] float to_f32(BFloat16 value) noexcept;
[[nodiscard]] Float16 to_f16(float value) noexcept;
[[nodiscard]] BFloat16 to_bf16(float value) noexcept;

}  // namespace quarn_runtime::blocked_data
