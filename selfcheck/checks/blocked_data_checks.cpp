// Checks of the `blocked_data` section: the F143 codec and its block scale.

#include <array>
#include <cmath>
#include <cstdint>
#include <utility>

#include "checks.hpp"
#include "quarn/runtime/blocked_data/f143.hpp"

namespace quarn_selfcheck::blocked_data::tests {

using quarn_runtime::blocked_data::f143_from_f32;
using quarn_runtime::blocked_data::f143_scale;
using quarn_runtime::blocked_data::f143_to_f32;

// Pins rounding at scale 0: codes step by 0.5 below 8 and by 1 above it, and halfway values take
// the even byte, so 7.25 gives 86, 8.5 gives 88 and 9.5 gives 90.
QUARN_SELFCHECK_DEFINE(f143_encoding_matches_documented_rounding_examples) {
  constexpr std::array<std::pair<float, std::uint8_t>, 8> examples{{
      {7.0F, 86},
      {7.25F, 86},
      {7.5F, 87},
      {7.75F, 88},
      {8.0F, 88},
      {8.5F, 88},
      {9.0F, 89},
      {9.5F, 90},
  }};
  for (const auto& [value, expected] : examples) expect_eq(f143_from_f32(value, 0), expected);
}

QUARN_SELFCHECK_DEFINE(finite_f143_values_round_trip_for_every_scale) {
  for (int scale = -32; scale <= 31; ++scale) {
    const auto s = static_cast<std::int8_t>(scale);
    for (int byte = 0; byte <= 255; ++byte) {
      // 0x80 is the one byte left out; every other byte must survive a decode followed by an
      // encode, at every scale from -32 to 31.
      if (byte == 0x80) continue;
      const auto b = static_cast<std::uint8_t>(byte);
      expect_eq(f143_from_f32(f143_to_f32(b, s), s), b);
    }
  }
}

QUARN_SELFCHECK_DEFINE(negative_underflow_encodes_zero_instead_of_nanoo) {
  expect_eq(f143_from_f32(-0.0001F, 0), std::uint8_t{0});
}

QUARN_SELFCHECK_DEFINE(selected_scale_uses_the_available_normal_range) {
  for (const float maximum : {0.001F, 0.1F, 1.0F, 100.0F, 10000.0F}) {
    const std::int8_t scale = f143_scale(std::array<float, 2>{maximum, -maximum});
    const float scaled = std::ldexp(maximum, -scale);
    QUARN_ASSERT(scaled <= 240.0);
    // A scaled maximum must land in (120, 240] unless the scale is -32; for a maximum of 1.0 that
    // forces scale -7, since 2^7 = 128.
    QUARN_ASSERT(scale == -32 || scaled > 120.0);
  }
}

}  // namespace quarn_selfcheck::blocked_data::tests
